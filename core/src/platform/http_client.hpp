#pragma once
// The HTTP client used to talk to the paired device and the phone. One contract, one
// implementation per system (libcurl here). Calls block: run them through qor::on_blocking.
//
// Every request: no proxy (unless `use_proxies`), HTTP/1.1 only, `accept: */*` unless the request
// sets its own, no user-agent, no compressed answers, no `Expect` header, redirects followed up
// to `max_redirects`, and https checked against the web roots built into the program.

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
  // Checks servers against the roots compiled into the program; otherwise the system's store.
  bool built_in_roots = true;
};

// A failed request: a top-level text ("error sending request for url (...)") and the texts of
// its underlying causes, outermost first, down to the system's own text where there is one.
struct HttpError {
  std::string text;
  std::vector<std::string> causes;
};

// Supplies the request body piece by piece: fills `buf` with up to `size` bytes and returns the
// count (0 at the end), or an error text that fails the request.
using BodyReader = std::function<Expected<std::size_t, std::string>(char* buf, std::size_t size)>;
// Starts a streamed body again from its first byte (a request re-sent on a fresh connection or
// after a redirect); false when that cannot be done.
using BodyRewind = std::function<bool()>;
// Takes the answer body piece by piece; false stops the transfer with an error.
using BodySink = std::function<bool(std::string_view chunk)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;   // sent when `reader` is empty and the method carries one
  BodyReader reader;  // streamed body of exactly `reader_length` bytes, announced in advance
  std::uint64_t reader_length = 0;
  BodyRewind rewind;  // optional, for `reader`
};

struct HttpResult {
  long status = 0;
  std::string reason;  // the reason phrase the peer sent, possibly empty
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;  // the answer body, unless a sink took it

  std::optional<std::string_view> header(std::string_view lower_name) const;
};

class HttpClient;

// One connection kept open across the requests of one job (a pull or a push). Used by one
// thread at a time.
class HttpSession {
 public:
  explicit HttpSession(std::shared_ptr<HttpClient> client);
  ~HttpSession();
  HttpSession(HttpSession&&) noexcept;
  HttpSession& operator=(HttpSession&&) noexcept;

  // Performs one request. The body of a 2xx answer goes to `sink` when one is given; every other
  // answer's body (an error text) lands in the result, so that a sink only ever sees content.
  Expected<HttpResult, HttpError> perform(const HttpRequest& req, const BodySink& sink = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  const HttpClientOptions& options() const { return options_; }

  // Builds a client with the given settings; falls back to the default settings (proxies from
  // the environment, no connect time-out, the system's roots) when they cannot be applied.
  static std::shared_ptr<HttpClient> create(HttpClientOptions options);

  HttpSession session() { return HttpSession(shared_from_this()); }

  // A single request on a connection from the client's pool. Safe from many threads at once.
  Expected<HttpResult, HttpError> fetch(const HttpRequest& req, const BodySink& sink = {});

  struct Impl;

 private:
  friend class HttpSession;
  HttpClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::platform
