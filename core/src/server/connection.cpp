// Implements server/serve.hpp: serve_connection, reading requests and writing answers.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/http_date.hpp"
#include "platform/file_read.hpp"
#include "platform/socket_state.hpp"
#include "server/serve.hpp"

namespace qor::server {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t kHeaderLimit = 64 * 1024;
// Small files go out in the same write as their head: a second small write would wait for the
// client's delayed acknowledgement.
constexpr std::uint64_t kInlineFileLimit = 256 * 1024;
// An unread request body up to this size is read and dropped so the connection can stay open.
constexpr std::uint64_t kDrainLimit = 256 * 1024;
constexpr std::size_t kBodyReadSize = 64 * 1024;
// Bodies of at least this many bytes are read with a receive low-water mark of up to kLowWater.
constexpr std::uint64_t kLowWaterBody = 1024 * 1024;
constexpr std::size_t kLowWater = 256 * 1024;
// A streamed body is written once this much of it has been made.
constexpr std::size_t kStreamWriteSize = 64 * 1024;

using Parser = http::request_parser<http::buffer_body>;

class ConnBody : public BodySource {
 public:
  ConnBody(tcp::socket& sock, beast::flat_buffer& buf, Parser& parser, bool expect_continue,
           ConnWatch& watch)
      : sock_(sock), buf_(buf), parser_(parser), expect_continue_(expect_continue), watch_(watch) {
    // A body of declared length needs no parsing: it is read straight into the caller's
    // buffer, saving a copy through the parser for every byte of an upload.
    if (!parser_.is_done() && !parser_.chunked() && parser_.content_length()) {
      direct_ = true;
      remaining_ = *parser_.content_length();
    }
  }

  asio::awaitable<Expected<std::size_t, std::error_code>> read_some(char* out,
                                                                    std::size_t size) override {
    if (failed_) co_return unexpected(std::make_error_code(std::errc::io_error));
    if (finished()) co_return std::size_t{0};
    if (expect_continue_) {
      expect_continue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      boost::system::error_code ec;
      watch_.progress(watch_.limits().stall);
      co_await asio::async_write(sock_, asio::buffer(kContinue.data(), kContinue.size()),
                                 asio::redirect_error(asio::use_awaitable, ec));
      watch_.busy();
      if (ec) co_return fail(ec);
    }
    if (direct_) co_return co_await read_direct(out, size);
    // The read buffer is sized for request heads; a body read through it 4 KiB at a time costs
    // one system call and one wakeup per page.
    if (buf_.capacity() < kBodyReadSize) buf_.reserve(kBodyReadSize);
    for (;;) {
      auto& body = parser_.get().body();
      body.data = out;
      body.size = size;
      body.more = true;
      boost::system::error_code ec;
      watch_.progress(watch_.limits().stall);
      co_await http::async_read_some(sock_, buf_, parser_,
                                     asio::redirect_error(asio::use_awaitable, ec));
      watch_.busy();
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return fail(ec);
      std::size_t got = size - parser_.get().body().size;
      if (got > 0) co_return got;
      if (parser_.is_done()) co_return std::size_t{0};
    }
  }

  ~ConnBody() override { low_water(1); }
  ConnBody(const ConnBody&) = delete;
  ConnBody& operator=(const ConnBody&) = delete;

  bool finished() const override {
    return !failed_ && (direct_ ? remaining_ == 0 : parser_.is_done());
  }
  // The body's reads are over: the next head, or the close, wakes the loop for any byte.
  void reads_done() { low_water(1); }
  bool failed() const { return failed_; }
  // Bytes of the body still to come, when the request declared its length.
  std::uint64_t ready() const override {
    if (!direct_ || failed_ || expect_continue_) return 0;
    boost::system::error_code ec;
    std::size_t queued = sock_.available(ec);
    if (ec) queued = 0;
    return std::min<std::uint64_t>(remaining_, buf_.size() + queued);
  }
  bool client_gone() const override { return platform::client_has_left(sock_.native_handle()); }
  std::optional<std::uint64_t> remaining() const override {
    if (direct_) return remaining_;
    auto left = parser_.content_length_remaining();
    if (!left) return std::nullopt;
    return *left;
  }

 private:
  asio::awaitable<Expected<std::size_t, std::error_code>> read_direct(char* out, std::size_t size) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining_));
    if (want == 0) co_return std::size_t{0};
    if (buf_.size() > 0) {
      // What arrived together with the head comes first.
      std::size_t n = std::min(buf_.size(), want);
      std::memcpy(out, buf_.cdata().data(), n);
      buf_.consume(n);
      remaining_ -= n;
      co_return n;
    }
    // A large body wakes the loop once a good part of a read has arrived rather than for every
    // segment; never for more than this read wants, which the body still owes.
    low_water(remaining_ >= kLowWaterBody ? std::min(want, kLowWater) : 1);
    boost::system::error_code ec;
    watch_.progress(watch_.limits().stall);
    std::size_t n = co_await sock_.async_read_some(asio::buffer(out, want),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    watch_.busy();
    if (ec) {
      if (ec == asio::error::eof) ec = http::error::partial_message;
      co_return fail(ec);
    }
    remaining_ -= n;
    if (remaining_ == 0) low_water(1);
    co_return n;
  }

  void low_water(std::size_t bytes) {
    if (bytes == low_water_) return;
    boost::system::error_code ec;
    sock_.set_option(asio::socket_base::receive_low_watermark(static_cast<int>(bytes)), ec);
    low_water_ = ec ? 0 : bytes;
  }

  // A read that ended because the body stalled past its limit reports that, not the closing.
  Expected<std::size_t, std::error_code> fail(const boost::system::error_code& ec) {
    failed_ = true;
    if (watch_.expired()) return unexpected(std::make_error_code(std::errc::timed_out));
    return unexpected(std::error_code(ec));
  }

  tcp::socket& sock_;
  beast::flat_buffer& buf_;
  Parser& parser_;
  bool expect_continue_;
  ConnWatch& watch_;
  bool failed_ = false;
  bool direct_ = false;
  std::uint64_t remaining_ = 0;
  std::size_t low_water_ = 1;  // the socket's receive low-water mark
};

std::string date_now() {
  thread_local std::time_t cached_at = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    cached_at = now;
    cached = format_http_date(now);
  }
  return cached;
}

bool has_no_length(http::status s) {
  auto code = static_cast<unsigned>(s);
  return code / 100 == 1 || code == 204 || code == 304;
}

template <class Body>
void fill_head(http::response<Body>& m, Response& r, bool keep_alive, std::uint64_t length) {
  for (const auto& f : r.headers) m.insert(f.name_string(), f.value());
  m.set(http::field::date, date_now());
  if (!has_no_length(r.status)) m.content_length(length);
  m.keep_alive(keep_alive);
}

asio::awaitable<bool> send_file_range(tcp::socket& sock, const FileBody& fb, ConnWatch& watch) {
  sock.native_non_blocking(true);
  std::uint64_t offset = fb.offset;
  std::uint64_t left = fb.length;
  while (left > 0) {
    auto n =
        platform::send_file_some(sock.native_handle(), *fb.file, offset,
                                 static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 30)));
    if (!n && n.error() == std::errc::operation_would_block) {
      boost::system::error_code ec;
      watch.progress(watch.limits().stall);
      co_await sock.async_wait(tcp::socket::wait_write,
                               asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
      continue;
    }
    if (!n) co_return false;
    if (*n == 0) co_return false;  // the file shrank under us: the promised length cannot be kept
    offset += *n;
    left -= *n;
  }
  co_return true;
}

// Writes a whole message, each step given the stall limit to move.
template <class Message>
asio::awaitable<bool> write_message(tcp::socket& sock, Message& m, ConnWatch& watch) {
  http::serializer<false, typename Message::body_type, typename Message::fields_type> sr(m);
  boost::system::error_code ec;
  while (!sr.is_done()) {
    watch.progress(watch.limits().stall);
    co_await http::async_write_some(sock, sr, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
  }
  co_return true;
}

// The head of an answer as bytes, so that it can leave in one write with the first of its body.
template <class Body>
std::string head_bytes(http::response<Body>& m) {
  std::string out;
  http::serializer<false, Body> sr(m);
  sr.split(true);
  boost::system::error_code ec;
  while (!ec && !sr.is_header_done()) {
    sr.next(ec, [&](boost::system::error_code&, const auto& buffers) {
      std::size_t n = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        out.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      sr.consume(n);
    });
  }
  return out;
}

// Sends `pending` and then the pieces of `stream` as the socket takes them. Pieces are gathered
// up to a write's worth, so a body of many small pieces costs few system calls; false when the
// connection cannot go on, which is also the case when the pieces miss the promised length.
asio::awaitable<bool> send_stream(tcp::socket& sock, std::string pending, StreamBody& stream,
                                  ConnWatch& watch) {
  std::uint64_t made = 0;
  bool more = true;
  std::string piece;
  boost::system::error_code ec;
  while (more || !pending.empty()) {
    while (more && pending.size() < kStreamWriteSize) {
      piece.clear();
      more = stream.next(piece);
      if (piece.size() > stream.length - made) co_return false;  // a long body is never sent
      made += piece.size();
      pending += piece;
    }
    if (pending.empty()) break;
    watch.progress(watch.limits().stall);
    co_await asio::async_write(sock, asio::buffer(pending),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    pending.clear();
  }
  co_return made == stream.length;
}

asio::awaitable<bool> write_response_steps(tcp::socket& sock, Response& r, unsigned version,
                                           bool keep_alive, bool head, ConnWatch& watch) {
  if (r.file && !head && r.file->length <= kInlineFileLimit) {
    std::string data(static_cast<std::size_t>(r.file->length), '\0');
    auto got = platform::read_at(*r.file->file, r.file->offset, data.data(), data.size());
    if (!got || *got != data.size()) co_return false;
    r.body = std::move(data);
    r.file.reset();
  }
  if (r.stream) {
    http::response<http::empty_body> m{r.status, version};
    fill_head(m, r, keep_alive, r.stream->length);
    if (head || has_no_length(r.status)) co_return co_await write_message(sock, m, watch);
    co_return co_await send_stream(sock, head_bytes(m), *r.stream, watch);
  }
  if (r.file) {
    http::response<http::empty_body> m{r.status, version};
    fill_head(m, r, keep_alive, r.file->length);
    if (!(co_await write_message(sock, m, watch))) co_return false;
    if (!head && !(co_await send_file_range(sock, *r.file, watch))) co_return false;
    co_return true;
  }
  http::response<http::string_body> m{r.status, version};
  fill_head(m, r, keep_alive, r.body.size());
  if (!head && !has_no_length(r.status)) m.body() = std::move(r.body);
  co_return co_await write_message(sock, m, watch);
}

// Writes the answer; false when the connection can no longer be used.
asio::awaitable<bool> write_response(tcp::socket& sock, Response& r, unsigned version,
                                     bool keep_alive, bool head, ConnWatch& watch) {
  bool ok = co_await write_response_steps(sock, r, version, keep_alive, head, watch);
  watch.busy();
  co_return ok;
}

// True when the connection opens with the HTTP/2 preface; false once it cannot be one.
asio::awaitable<Expected<bool, std::error_code>> opens_with_h2_preface(tcp::socket& sock,
                                                                       beast::flat_buffer& buf) {
  for (;;) {
    auto d = buf.cdata();
    std::string_view seen(static_cast<const char*>(d.data()), d.size());
    if (seen.size() >= kH2Preface.size()) co_return seen.substr(0, kH2Preface.size()) == kH2Preface;
    if (kH2Preface.substr(0, seen.size()) != seen) co_return false;
    boost::system::error_code ec;
    std::size_t n = co_await sock.async_read_some(buf.prepare(4096),
                                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return unexpected(std::error_code(ec));
    buf.commit(n);
  }
}

asio::awaitable<void> linger_close(tcp::socket& sock) {
  // Stop sending and read what the client still sends for a moment, so that the answer is not
  // lost to a reset caused by unread data.
  boost::system::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  // On the connection's own executor, so that the cancel cannot race the read below.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::seconds(2));
  // A time-up already queued when the read ends is not withdrawn by the cancel below; the flag
  // keeps it from reaching a socket that is closed, or gone with its connection, by then.
  auto reading = std::make_shared<bool>(true);
  timer.async_wait([&sock, reading](boost::system::error_code e) {
    if (!e && *reading) {
      boost::system::error_code ignored;
      sock.cancel(ignored);
    }
  });
  char scratch[16384];
  std::size_t total = 0;
  while (total < 8u * 1024 * 1024) {
    std::size_t n = co_await sock.async_read_some(asio::buffer(scratch),
                                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    total += n;
  }
  *reading = false;
  timer.cancel();
  sock.close(ec);
}

// Chunked is the one transfer coding a request may carry, and it must come last: a body framed
// by anything else cannot be delimited, and reading it as having no body would run its bytes as
// the next request.
bool has_readable_framing(const http::request_header<>& head) {
  auto [first, last] = head.equal_range(http::field::transfer_encoding);
  int chunked = 0;
  for (auto it = first; it != last; ++it) {
    std::string_view list(it->value().data(), it->value().size());
    while (!list.empty()) {
      std::size_t comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) {
        coding.remove_prefix(1);
      }
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) {
        coding.remove_suffix(1);
      }
      if (coding.empty()) continue;
      if (!beast::iequals(coding, "chunked") || ++chunked > 1) return false;
    }
  }
  return true;
}

bool is_parse_error(const boost::system::error_code& ec) {
  static const auto& cat = http::make_error_code(http::error::bad_target).category();
  return ec.category() == cat && ec != http::error::partial_message &&
         ec != http::error::end_of_stream;
}

// One request, from the first byte of its head to the end of its answer; false when the
// connection is done. Kept apart from the connection's loop so that the parser, the request and
// the answer take memory only while a request is under way, not while a connection idles.
asio::awaitable<bool> serve_request(tcp::socket& sock, beast::flat_buffer& buf,
                                    const Router& router, ConnWatch& watch,
                                    const tcp::endpoint& remote, bool first) {
  boost::system::error_code ec;
  const bool refused = watch.refused();
  if (first) {
    auto h2 = co_await opens_with_h2_preface(sock, buf);
    if (!h2 || *h2) co_return false;
  }
  Parser parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);
  co_await http::async_read_header(sock, buf, parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
  watch.busy();
  if (ec) {
    if (is_parse_error(ec)) {
      Response bad = empty_response(ec == http::error::header_limit
                                        ? http::status::request_header_fields_too_large
                                        : http::status::bad_request);
      co_await write_response(sock, bad, 11, false, false, watch);
      co_await linger_close(sock);
    }
    co_return false;
  }
  auto& msg = parser.get();
  if (!has_readable_framing(msg.base())) {
    Response bad = empty_response(http::status::bad_request);
    co_await write_response(sock, bad, 11, false, false, watch);
    co_await linger_close(sock);
    co_return false;
  }
  Request req;
  fill_request(req, msg.base(), remote);
  bool expect_continue = false;
  if (auto it = msg.find(http::field::expect); it != msg.end()) {
    expect_continue = beast::iequals(it->value(), "100-continue") && msg.version() >= 11;
  }
  ConnBody body(sock, buf, parser, expect_continue && !parser.is_done(), watch);
  req.body = &body;
  const bool head = req.method == http::verb::head;
  const unsigned version = msg.version();
  bool keep_alive = msg.keep_alive() && !refused;

  Response res = co_await router.handle(req);
  body.reads_done();

  if (body.failed()) {
    keep_alive = false;
  } else if (!body.finished()) {
    // The handler left the body unread; drop a small rest, close after a large one.
    keep_alive = false;
    if (!expect_continue && !refused) {
      auto left = body.remaining();
      if (left && *left <= kDrainLimit) {
        char scratch[16384];
        for (;;) {
          auto n = co_await body.read_some(scratch, sizeof scratch);
          if (!n || *n == 0) break;
        }
        keep_alive = msg.keep_alive() && body.finished();
      }
    }
  }
  if (body.failed() && watch.expired()) co_return false;  // the body stalled: nobody to answer
  bool ok = co_await write_response(sock, res, version, keep_alive, head, watch);
  if (!ok) co_return false;
  if (!keep_alive) {
    if (!body.finished()) {
      co_await linger_close(sock);
    } else {
      sock.shutdown(tcp::socket::shutdown_send, ec);
    }
    co_return false;
  }
  co_return true;
}

// Waits until the client has sent something, holding no buffer while it waits; false when the
// client closed or the connection failed first. The byte is only peeked at: it stays for the
// head's parser. Tried at once before any wait, so that a request already there costs no
// readiness call.
asio::awaitable<bool> wait_for_input(tcp::socket& sock) {
  char probe = 0;
  boost::system::error_code ec;
  co_await sock.async_receive(asio::buffer(&probe, 1), tcp::socket::message_peek,
                              asio::redirect_error(asio::use_awaitable, ec));
  // The end is not handed on to the head's read: the reactor counts a peek that found it as the
  // socket's last readiness, so that read would wait for a wake-up that never comes and hold the
  // descriptor until the head's deadline. With nothing received there is nothing to answer.
  co_return !ec && sock.is_open();
}

asio::awaitable<void> serve_connection_inner(tcp::socket& sock,
                                             std::shared_ptr<const Router> router,
                                             ConnWatch& watch) {
  boost::system::error_code ec;
  const auto remote = sock.remote_endpoint(ec);
  if (ec) co_return;
  const ServeLimits& limits = watch.limits();
  // A refused address is answered once; its whole head has a short time from the connect.
  const bool refused = watch.refused();
  if (refused) watch.enter(ConnPhase::head, limits.refused_head);
  beast::flat_buffer buf;

  for (bool first = true;; first = false) {
    if (buf.size() == 0) {
      // Nothing kept for the wait: a body-sized buffer would stay with every idle connection.
      buf.shrink_to_fit();
      if (!refused) watch.enter(ConnPhase::idle, limits.idle);
      if (!(co_await wait_for_input(sock))) co_return;
    }
    // The head's time runs from its first byte, however slowly the rest of it comes.
    if (!refused) watch.enter(ConnPhase::head, limits.head);
    if (!(co_await serve_request(sock, buf, *router, watch, remote, first))) co_return;
  }
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                       std::shared_ptr<ConnWatch> watch,
                                       std::shared_ptr<ConnectionSet> set) {
  // However the connection ends (the server stopping included), it leaves the set.
  struct Leave {
    ConnWatch& watch;
    ConnectionSet& set;
    ~Leave() {
      watch.detach();
      set.remove(watch);
    }
  } leave{*watch, *set};
  watch->attach(socket);
  try {
    co_await serve_connection_inner(socket, std::move(router), *watch);
  } catch (const std::exception&) {
    // A failing connection ends alone; the others go on.
  }
}

}  // namespace qor::server
