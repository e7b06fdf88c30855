// Implements the parts of platform/http_client.hpp that are the same for every client.
#include "platform/http_client.hpp"

#include "platform/http_common.hpp"

namespace qor::platform {

// Scans in stored order and returns the first exact match, so a repeated header yields only its
// first value and the name must already be lower case. The view points into this result and lasts
// only while it does.
std::optional<std::string_view> HttpResult::header(std::string_view lower_name) const {
  for (const auto& [n, v] : headers) {
    if (n == lower_name) return std::string_view(v);
  }
  return std::nullopt;
}

std::shared_ptr<HttpClient> HttpClient::create(HttpClientOptions options) {
  // Any rejected setting discards the whole set, so the caller's redirect limit and total time-out
  // give way to the defaults as well.
  if (!http_common::settings_usable(options)) {
    options = HttpClientOptions{};
    options.use_proxies = true;
    options.connect_timeout.reset();
    options.built_in_roots = false;
  }
  return std::make_shared<HttpClient>(std::move(options));
}

// The curl handle is created only at the first perform, not here.
HttpSession::HttpSession(std::shared_ptr<HttpClient> client) : impl_(std::make_unique<Impl>()) {
  impl_->client = std::move(client);
}
HttpSession::~HttpSession() = default;
HttpSession::HttpSession(HttpSession&&) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&&) noexcept = default;

}  // namespace qor::platform
