#include "platform/http_client.hpp"

namespace qor::platform {

struct HttpSession::Impl {
  std::shared_ptr<HttpClient> client;
};

HttpSession::HttpSession(std::shared_ptr<HttpClient> client)
    : impl_(std::make_unique<Impl>(Impl{std::move(client)})) {}
HttpSession::~HttpSession() = default;
HttpSession::HttpSession(HttpSession&&) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&&) noexcept = default;

Expected<HttpResult, HttpError> HttpSession::perform(const HttpRequest& req, const BodySink& sink) {
  (void)req;
  (void)sink;
  return unexpected(HttpError{"builder error", {}});
}

std::shared_ptr<HttpClient> HttpClient::create(HttpClientOptions options) {
  return std::make_shared<HttpClient>(std::move(options));
}

Expected<HttpResult, HttpError> HttpClient::fetch(const HttpRequest& req, const BodySink& sink) {
  return session().perform(req, sink);
}

}  // namespace qor::platform
