#include "device/phone.hpp"

#include "common/async.hpp"
#include "common/utf8.hpp"
#include "device/texts.hpp"
#include "wire/url.hpp"

namespace qor::device {

bool is_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

boost::asio::awaitable<Expected<platform::HttpResult, platform::HttpError>> call_phone(
    PhoneRequest& req) {
  // The address comes from the request or the peer record; one that carries more than a host
  // would send the peer token somewhere else.
  if (!wire::is_plain_host(req.ip) || !is_header_value(req.token)) {
    co_return unexpected(platform::HttpError{std::string(texts::kBuilderError), {}});
  }
  platform::HttpRequest http;
  http.method = req.method;
  http.url = "http://" + req.ip + ":" + std::string(texts::kPhonePort) + req.target;
  http.headers.emplace_back("Authorization", "Bearer " + req.token);
  if (req.content_type) http.headers.emplace_back("Content-Type", *req.content_type);
  http.body = std::move(req.body);
  platform::HttpClientOptions options;
  options.use_proxies = false;
  options.connect_timeout = std::nullopt;
  options.total_timeout = req.total_timeout;
  bool read_body = req.read_body;
  auto result = co_await on_blocking([&]() -> Expected<platform::HttpResult, platform::HttpError> {
    auto client = platform::HttpClient::create(options);
    if (read_body) return client->fetch(http);
    return client->fetch(http, [](std::string_view) { return true; });
  });
  co_return result;
}

std::optional<nlohmann::json> parse_json_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::optional<nlohmann::json> taken_json(
    const Expected<platform::HttpResult, platform::HttpError>& answer) {
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  return parse_json_text(answer->body);
}

}  // namespace qor::device
