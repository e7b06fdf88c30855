#include "files/peer_conn.hpp"

#include "common/async.hpp"
#include "common/http_reason.hpp"
#include "common/utf8.hpp"
#include "files/peer_texts.hpp"
#include "server/errors.hpp"
#include "wire/query.hpp"
#include "wire/url.hpp"

namespace qor::files {

namespace http = boost::beast::http;

namespace asio = boost::asio;

namespace texts = peer_texts;

std::string peer_url(std::string_view base, std::string_view route, std::string_view remote_path) {
  // Read as a browser reads the address (spaces around it, tabs or line breaks inside, "\" for
  // "/"), so that an address the page can use works for a transfer too. A base that is no URL
  // goes to the client as written, which then says what is wrong with it.
  std::string url(base);
  if (auto parsed = wire::parse_url(base); parsed && parsed->special) {
    url = wire::url_without_query(*parsed);
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += route;
  url += "?path=";
  url += wire::form_urlencode(remote_path);
  return url;
}

platform::HttpRequest PeerConn::request(std::string method, std::string_view route,
                                        std::string_view remote_path) const {
  platform::HttpRequest req;
  req.method = std::move(method);
  req.url = peer_url(base, route, remote_path);
  req.headers.emplace_back("Authorization", std::string(texts::kBearer) + std::string(token));
  return req;
}

asio::awaitable<Expected<platform::HttpResult, server::ApiError>> PeerConn::send(
    const platform::HttpRequest& req, const platform::BodySink& sink) {
  co_return co_await on_blocking([this, &req, &sink] { return send_blocking(req, sink); });
}

Expected<platform::HttpResult, server::ApiError> PeerConn::send_blocking(
    const platform::HttpRequest& req, const platform::BodySink& sink) {
  auto res = session.perform(req, sink);
  if (!res) return unexpected(server::peer_error(res.error()));
  return check_peer_response(std::move(*res));
}

server::ApiError caller_gone_error() {
  return server::io_error(std::make_error_code(std::errc::connection_aborted));
}

Expected<platform::HttpResult, server::ApiError> check_peer_response(platform::HttpResult res) {
  if (res.status >= 200 && res.status <= 299) return res;
  std::string message(texts::kPeerAnswer);
  message += std::to_string(res.status);
  message += ' ';
  message += reason_phrase(res.status);
  message += ": ";
  message += utf8_lossy(res.body);
  return unexpected(server::ApiError{http::status::bad_gateway, std::move(message)});
}

bool is_safe_peer_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace qor::files
