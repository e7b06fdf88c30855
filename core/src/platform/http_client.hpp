#pragma once
// The HTTP client used to talk to the paired device and the phone. One contract, one
// implementation per system (libcurl here). Calls block: run them through qor::on_blocking.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/expected.hpp"

namespace qor::platform {

struct HttpClientOptions {
  bool use_proxies = false;
  std::optional<std::chrono::milliseconds> connect_timeout = std::chrono::seconds(10);
  // Whole-request limit; none on the shared client.
  std::optional<std::chrono::milliseconds> total_timeout;
  long max_redirects = 10;
};

// A failed request: a top-level text ("error sending request for url (...)") and the texts of
// its underlying causes, outermost first.
struct HttpError {
  std::string text;
  std::vector<std::string> causes;
};

// Supplies the request body piece by piece: fills `buf` with up to `size` bytes and returns the
// count (0 at the end), or an error text that fails the request.
using BodyReader = std::function<Expected<std::size_t, std::string>(char* buf, std::size_t size)>;
// Takes the answer body piece by piece; false stops the transfer with an error.
using BodySink = std::function<bool(std::string_view chunk)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;   // sent when `reader` is empty and the method carries one
  BodyReader reader;  // streamed body of `reader_length` bytes
  std::uint64_t reader_length = 0;
};

struct HttpResult {
  long status = 0;
  std::string reason;  // the reason phrase the peer sent, possibly empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // the answer body, unless a sink took it
};

class HttpClient;

// One connection kept open across the requests of one job (a pull or a push).
class HttpSession {
 public:
  explicit HttpSession(std::shared_ptr<HttpClient> client);
  ~HttpSession();
  HttpSession(HttpSession&&) noexcept;
  HttpSession& operator=(HttpSession&&) noexcept;

  // Performs one request; the answer body goes to `sink` when given, else into the result.
  Expected<HttpResult, HttpError> perform(const HttpRequest& req, const BodySink& sink = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  const HttpClientOptions& options() const { return options_; }

  // Builds a client with the given settings; falls back to the default settings when they
  // cannot be applied.
  static std::shared_ptr<HttpClient> create(HttpClientOptions options);

  HttpSession session() { return HttpSession(shared_from_this()); }

  // A single request on a connection from the client's pool.
  Expected<HttpResult, HttpError> fetch(const HttpRequest& req, const BodySink& sink = {});

 private:
  HttpClientOptions options_;
};

}  // namespace qor::platform
