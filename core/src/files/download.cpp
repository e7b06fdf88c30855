// Implements files/handlers.hpp: get_file, the static-file answer.
#include <memory>
#include <optional>
#include <string>

#include "common/http_date.hpp"
#include "common/http_date_parse.hpp"
#include "files/blocking.hpp"
#include "files/handlers.hpp"
#include "files/mime_table.hpp"
#include "files/ranges.hpp"
#include "files/texts.hpp"
#include "platform/file_read.hpp"
#include "platform/fs.hpp"
#include "server/body.hpp"
#include "server/errors.hpp"
#include "wire/types.hpp"

namespace qor::files {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Files up to this size are read whole in the job that opens them, and go out with their head
// in one write.
constexpr std::uint64_t kInlineFileLimit = 256 * 1024;

// The file asked for, as one job on the blocking pool learns it: opened with its metadata (for
// HEAD, the metadata alone), and a small file's content too, so that the answer needs no further
// trip to the disk.
struct Opened {
  std::shared_ptr<platform::FileHandle> file;  // none for HEAD, or when `content` holds it all
  platform::FileMeta meta;
  std::optional<std::string> content;
};

server::Response not_a_file() {
  return server::to_response({http::status::bad_request, std::string(texts::kNotAFile)});
}

// Blocks. A failure is already the answer: the path's own failure with its text, a folder as no
// file, and a path that is there but cannot be opened without a body.
Expected<Opened, server::Response> open_for_answer(const std::string& path, bool head) {
  Opened o;
  if (head) {
    auto m = platform::stat_path(path);
    if (!m) return unexpected(server::to_response(server::io_error(m.error())));
    if (m->is_dir) return unexpected(not_a_file());
    o.meta = *m;
    return o;
  }
  auto f = platform::open_read_meta(path);
  if (!f) {
    // What the path itself is tells the answer apart; only this rare road pays for the stat.
    auto m = platform::stat_path(path);
    if (!m) return unexpected(server::to_response(server::io_error(m.error())));
    if (m->is_dir) return unexpected(not_a_file());
    const auto kind = platform::error_kind(f.error());
    const bool gone =
        kind == platform::ErrorKind::not_found || kind == platform::ErrorKind::permission_denied;
    return unexpected(server::empty_response(gone ? http::status::not_found
                                                  : http::status::internal_server_error));
  }
  if (f->meta.is_dir) return unexpected(not_a_file());
  o.meta = f->meta;
  if (o.meta.size <= kInlineFileLimit) {
    std::string data(static_cast<std::size_t>(o.meta.size), '\0');
    // A file that shrank meanwhile goes the streaming road, which ends the connection when the
    // promised length cannot be kept.
    if (auto got = platform::read_at(f->file, 0, data.data(), data.size());
        got && *got == data.size()) {
      o.content = std::move(data);
      return o;
    }
  }
  o.file = std::make_shared<platform::FileHandle>(std::move(f->file));
  return o;
}

// The answer's file work done without waiting on the disk, when the system's caches hold what
// it needs: the path's names, and a small file's content. Nothing when a step would wait (or
// failed: the job tells the failures apart), and the job does it all instead.
std::optional<Expected<Opened, server::Response>> open_without_waiting(const std::string& path) {
  auto f = platform::open_read_meta_cached(path);
  if (!f) return std::nullopt;
  if (f->meta.is_dir) return unexpected(not_a_file());
  Opened o;
  o.meta = f->meta;
  if (o.meta.size <= kInlineFileLimit) {
    auto data = platform::read_cached_at(f->file, 0, static_cast<std::size_t>(o.meta.size));
    if (!data || data->size() != o.meta.size) return std::nullopt;
    o.content = std::move(*data);
    return o;
  }
  o.file = std::make_shared<platform::FileHandle>(std::move(f->file));
  return o;
}

// The file of the answer, opened on the connection's loop when that needs no wait, or else by
// one job on the blocking pool.
asio::awaitable<Expected<Opened, server::Response>> open_answer_file(const std::string& path,
                                                                     bool head) {
  if (!head) {
    if (auto quick = open_without_waiting(path)) co_return std::move(*quick);
  }
  co_return co_await on_blocking([&path, head]() -> Expected<Opened, server::Response> {
    try {
      return open_for_answer(path, head);
    } catch (...) {
      return unexpected(server::to_response(server::io_error(background_task_failed())));
    }
  });
}

server::Response file_headers(http::status status, const std::string& path,
                              const platform::FileMeta& meta) {
  server::Response r = server::empty_response(status);
  r.headers.set(http::field::content_type, media_type_for_path(path));
  r.headers.set(http::field::accept_ranges, texts::kAcceptRangesBytes);
  if (meta.has_modified) r.headers.set(http::field::last_modified, format_http_date(meta.modified));
  return r;
}

std::optional<std::int64_t> header_date(const server::Request& req, http::field f) {
  auto v = req.header(f);
  if (!v) return std::nullopt;
  return parse_http_date(*v);
}

// The static-file answer: conditional requests, byte ranges, and the body straight from the
// disk, or from the page cache when the file is small.
asio::awaitable<server::Response> static_file_answer(const server::Request& req,
                                                     const std::string& path) {
  const bool head = req.head;
  auto opened = co_await open_answer_file(path, head);
  if (!opened) co_return std::move(opened).error();
  const auto& meta = opened->meta;
  if (meta.has_modified) {
    if (auto since = header_date(req, http::field::if_unmodified_since);
        since && meta.modified > *since) {
      co_return server::empty_response(http::status::precondition_failed);
    }
    if (auto since = header_date(req, http::field::if_modified_since);
        since && meta.modified <= *since) {
      co_return server::empty_response(http::status::not_modified);
    }
  }

  const std::uint64_t size = meta.size;
  auto decision = decide_range(req.header(http::field::range), size);
  using Kind = RangeDecision::Kind;
  std::uint64_t offset = 0;
  std::uint64_t length = size;
  server::Response r;
  switch (decision.kind) {
    case Kind::Whole:
      r = file_headers(http::status::ok, path, meta);
      break;
    case Kind::Single:
      r = file_headers(http::status::partial_content, path, meta);
      offset = decision.first;
      length = decision.last - decision.first + 1;
      r.headers.set(http::field::content_range, "bytes " + std::to_string(decision.first) + "-" +
                                                    std::to_string(decision.last) + "/" +
                                                    std::to_string(size));
      break;
    case Kind::Unsatisfiable:
    case Kind::Overlapping:
    case Kind::Multiple:
      r = file_headers(http::status::range_not_satisfiable, path, meta);
      r.headers.set(http::field::content_range, "bytes */" + std::to_string(size));
      if (decision.kind == Kind::Multiple) r.body = std::string(texts::kMultipartRefused);
      co_return r;
  }
  if (opened->content) {
    r.body = length == size ? std::move(*opened->content)
                            : opened->content->substr(static_cast<std::size_t>(offset),
                                                      static_cast<std::size_t>(length));
    co_return r;
  }
  // For HEAD there is no open file: the connection only takes the length from it.
  r.file = server::FileBody{std::move(opened->file), offset, length};
  co_return r;
}

}  // namespace

asio::awaitable<server::Response> get_file(server::Request& req) {
  auto query = server::read_query<wire::PathQuery>(req);
  if (!query) co_return server::to_response(query.error());
  std::string path = query->path.value_or(std::string());
  if (auto ok = server::check_no_nul({path}); !ok) co_return server::to_response(ok.error());
  co_return co_await static_file_answer(req, path);
}

}  // namespace qor::files
