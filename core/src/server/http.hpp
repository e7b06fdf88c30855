#pragma once
// What a handler sees of one request and what it answers.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/expected.hpp"
#include "platform/file_handle.hpp"
#include "server/app_state.hpp"

namespace qor::server {

// Requests whose bodies are read whole into memory stop at this many bytes.
inline constexpr std::uint64_t kBodyLimit = 209'715'200;

// A file range that goes out as the body of an answer, straight from the disk.
struct FileBody {
  std::shared_ptr<platform::FileHandle> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// A body produced in pieces while it is sent, of a length known in advance.
struct StreamBody {
  std::uint64_t length = 0;
  // Appends the next piece to `out`, which the caller has cleared; false when done.
  std::function<bool(std::string& out)> next;
};

struct Response {
  boost::beast::http::status status = boost::beast::http::status::ok;
  boost::beast::http::fields headers;
  std::string body;
  std::optional<FileBody> file;  // when set, the body is this range and `body` is unused
  // When set, the body is made by this as the socket drains and `body` is unused. Pieces are
  // asked for on the connection's own thread; a HEAD asks for none. Pieces that add up to
  // other than `length` end the connection.
  std::optional<StreamBody> stream;
};

// The failure of a handler: a status and a plain-text message.
struct ApiError {
  boost::beast::http::status status;
  std::string message;
};

Response to_response(const ApiError& e);
Response text_response(boost::beast::http::status status, std::string_view text);
Response json_response(std::string body);
Response empty_response(boost::beast::http::status status);

// Where the body of a request comes from; provided by the connection.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads the next bytes of the body into `buf`; 0 means the body has ended.
  virtual boost::asio::awaitable<Expected<std::size_t, std::error_code>> read_some(
      char* buf, std::size_t size) = 0;
  virtual bool finished() const = 0;
  // Bytes of the body still to come, when the request declared its length.
  virtual std::optional<std::uint64_t> remaining() const { return std::nullopt; }
  // Bytes of the body that have arrived and can be read without waiting (at least).
  virtual std::uint64_t ready() const { return 0; }
  // True once the client has closed or reset the connection, so that nobody waits for the
  // answer. Never waits; callable from any thread while the handler runs.
  virtual bool client_gone() const { return false; }
};

struct Request {
  boost::beast::http::verb method = boost::beast::http::verb::unknown;
  std::string method_text;
  std::string target;      // path and query as sent (a target in absolute form without its
                           // scheme and authority)
  std::string_view path;   // points into target
  std::string_view query;  // after the first "?", empty when none
  bool has_query = false;
  bool head = false;  // a HEAD served by its GET handler: the body is dropped on the way out
  const boost::beast::http::fields* headers = nullptr;
  boost::asio::ip::tcp::endpoint remote;
  AppState state;
  BodySource* body = nullptr;

  std::optional<std::string_view> header(boost::beast::http::field f) const;
  std::optional<std::string_view> header(std::string_view name) const;
};

// Reads the whole body within the limit; a failure is already the answer to give
// (413 past the limit, 400 for a broken body).
boost::asio::awaitable<Expected<std::string, ApiError>> read_whole_body(
    Request& req, std::uint64_t limit = kBodyLimit);

// Fills method, target, path, query and headers from a parsed head. `head` must outlive `req`.
void fill_request(Request& req, const boost::beast::http::request_header<>& head,
                  const boost::asio::ip::tcp::endpoint& remote);

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

}  // namespace qor::server
