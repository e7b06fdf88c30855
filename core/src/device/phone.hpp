#pragma once
// Requests to the phone's copy of the server: plain HTTP at the device address and the server's
// port, the peer token as a bearer token, and a client made for the one request.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "platform/http_client.hpp"

namespace qor::device {

struct PhoneRequest {
  std::string method = "GET";
  std::string ip;
  std::string target;  // route and query
  std::string token;
  std::string body;
  std::optional<std::string> content_type;
  std::chrono::milliseconds total_timeout{5000};
  bool read_body = true;  // false: only the status is wanted, the body is dropped as it comes
};

boost::asio::awaitable<Expected<platform::HttpResult, platform::HttpError>> call_phone(
    PhoneRequest& req);  // the body is moved out

// The JSON value of a phone's answer: a 2xx status and a whole body that parses as JSON.
std::optional<nlohmann::json> taken_json(
    const Expected<platform::HttpResult, platform::HttpError>& answer);

// Control characters would split the header line: a token holding one forms no request.
bool is_header_value(std::string_view v);

// Parses one JSON value, white space around it allowed, from valid UTF-8 text.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

}  // namespace qor::device
