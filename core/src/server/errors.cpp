#include "server/errors.hpp"

#include "platform/fs.hpp"
#include "platform/system.hpp"
#include "server/texts.hpp"

namespace qor::server {

namespace http = boost::beast::http;

ApiError io_error(const std::error_code& ec) {
  http::status status = http::status::internal_server_error;
  switch (platform::error_kind(ec)) {
    case platform::ErrorKind::not_found:
      status = http::status::not_found;
      break;
    case platform::ErrorKind::permission_denied:
      status = http::status::forbidden;
      break;
    default:
      break;
  }
  return {status, platform::error_text(ec)};
}

Expected<void, ApiError> check_no_nul(std::initializer_list<std::string_view> paths) {
  for (auto p : paths) {
    if (platform::holds_nul(p)) {
      return unexpected(ApiError{http::status::bad_request, std::string(texts::kNulInPath)});
    }
  }
  return {};
}

std::string error_chain(const platform::HttpError& e) {
  std::string out = e.text;
  for (const auto& c : e.causes) {
    out += " -> ";
    out += c;
  }
  return out;
}

ApiError peer_error(const platform::HttpError& e) {
  return {http::status::bad_gateway, error_chain(e)};
}

}  // namespace qor::server
