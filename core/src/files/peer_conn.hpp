#pragma once
// What every request of a pull or a push to the paired device shares: the peer's base URL and
// token, the URL of each request, the bearer header, and the check of the peer's answer.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "platform/http_client.hpp"
#include "server/http.hpp"

namespace qor::files {

// The context of one pull or push. The requests of a transfer go one after the other over one
// kept-alive connection of its own.
struct PeerConn {
  PeerConn(std::string base_url, std::shared_ptr<platform::HttpClient> http,
           std::string_view peer_token)
      : base(std::move(base_url)),
        client(std::move(http)),
        token(peer_token),
        session(client->session()) {}

  std::string base;
  std::shared_ptr<platform::HttpClient> client;
  std::string_view token;  // borrowed from the request body, which outlives the transfer
  platform::HttpSession session;
  // The body of the request that runs this transfer, through which its connection tells that
  // the client has gone; none outside a request.
  const server::BodySource* caller = nullptr;

  // True when nobody waits for the transfer any more: it stops before its next step.
  bool caller_gone() const { return caller != nullptr && caller->client_gone(); }

  // A request to `route` with `path` as its one query parameter and the bearer header.
  platform::HttpRequest request(std::string method, std::string_view route,
                                std::string_view remote_path) const;

  // Sends a request and waits for the whole answer (2xx bodies into `sink` when given). A
  // request that cannot be sent is the client's 502; an answer outside 200-299 the peer's.
  boost::asio::awaitable<Expected<platform::HttpResult, server::ApiError>> send(
      const platform::HttpRequest& req, const platform::BodySink& sink = {});
  // The same for code that already runs on the blocking pool.
  Expected<platform::HttpResult, server::ApiError> send_blocking(
      const platform::HttpRequest& req, const platform::BodySink& sink = {});
};

// `base` read as a URL (its query left out) without its trailing "/", the route, then "?path="
// and the form-encoded path.
std::string peer_url(std::string_view base, std::string_view route, std::string_view remote_path);

// The end of a transfer whose caller has gone; nobody reads it.
server::ApiError caller_gone_error();

// An answer from 200 to 299 as it is; any other as the 502 that names the peer's status and text.
Expected<platform::HttpResult, server::ApiError> check_peer_response(platform::HttpResult res);

// A name that the peer sent for an item of its own and that this device will create: not empty,
// not "." or "..", and with no separator, drive colon or NUL in it.
bool is_safe_peer_name(std::string_view name);

}  // namespace qor::files
