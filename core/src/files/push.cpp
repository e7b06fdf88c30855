#include <optional>
#include <utility>
#include <vector>

#include "common/async.hpp"
#include "files/blocking.hpp"
#include "files/listing.hpp"
#include "files/names.hpp"
#include "files/peer_texts.hpp"
#include "files/peer_transfer.hpp"
#include "platform/file_read.hpp"
#include "platform/fs.hpp"
#include "platform/system.hpp"
#include "server/body.hpp"
#include "server/errors.hpp"
#include "wire/json_write.hpp"

namespace qor::files {

namespace asio = boost::asio;

namespace {

using server::ApiError;
using Done = Expected<void, ApiError>;

// A body up to this size goes out with the request head in one write (curl puts an in-memory
// body of less than 64 KiB beside the head), so that the peer reads the request at once.
constexpr std::uint64_t kInlineBody = 60 * 1024;

Done sent(wire::TransferStats& stats, std::uint64_t size) {
  stats.files += 1;
  stats.bytes += size;
  return {};
}

// A small file read whole; nothing when it is not the size its metadata gave (it is changing),
// and then the file goes out streamed, which reports such a file as it always has.
std::optional<std::string> read_small(const platform::FileHandle& file, std::uint64_t size) {
  std::string body(static_cast<std::size_t>(size), '\0');
  auto got = platform::read_at(file, 0, body.data(), body.size());
  if (!got || *got != body.size()) return std::nullopt;
  return body;
}

// The file streamed from the disk with its size announced, so that a push needs the same small
// memory for any file size.
Done send_streamed(PeerConn& conn, platform::HttpRequest& req, const platform::FileHandle& file,
                   std::uint64_t size, wire::TransferStats& stats) {
  std::uint64_t offset = 0;
  std::error_code read_error;
  req.reader_length = size;
  req.reader = [&](char* buf, std::size_t n) -> Expected<std::size_t, std::string> {
    auto got = platform::read_at(file, offset, buf, n);
    if (!got) {
      read_error = got.error();
      return unexpected(platform::error_text(got.error()));
    }
    offset += *got;
    return *got;
  };
  req.rewind = [&offset] {
    offset = 0;
    return true;
  };
  auto res = conn.session.perform(req);
  if (!res) {
    return unexpected(read_error ? server::io_error(read_error) : server::peer_error(res.error()));
  }
  if (auto checked = check_peer_response(std::move(*res)); !checked) {
    return unexpected(std::move(checked).error());
  }
  return sent(stats, size);
}

// One local file as the body of a PUT. Blocks.
Done send_file(PeerConn& conn, const std::string& local, const std::string& remote,
               wire::TransferStats& stats) {
  auto opened = platform::open_read_meta(local);
  if (!opened) return unexpected(server::io_error(opened.error()));
  const std::uint64_t size = opened->meta.size;
  auto req = conn.request("PUT", peer_texts::kFileRoute, remote);
  if (size <= kInlineBody) {
    if (auto body = read_small(opened->file, size)) {
      req.body = std::move(*body);
      auto res = conn.send_blocking(req);
      if (!res) return unexpected(std::move(res).error());
      return sent(stats, size);
    }
  }
  return send_streamed(conn, req, opened->file, size, stats);
}

// What the first job of a level learns: a file is sent at once; a folder not entered before on
// this branch is made on the peer and listed.
struct Level {
  Done done;
  std::optional<VisitedFolders::Scope> scope;
  std::vector<wire::Entry> rows;
};

Level enter_level(PeerConn& conn, const std::string& local, const std::string& remote,
                  wire::TransferStats& stats, VisitedFolders& entered) {
  auto meta = platform::stat_path(local);
  if (!meta) return {unexpected(server::io_error(meta.error())), std::nullopt, {}};
  if (!meta->is_dir) return {send_file(conn, local, remote, stats), std::nullopt, {}};
  auto scope = entered.enter(meta->key);
  if (!scope) return {};  // a link back to a folder this branch is already inside
  auto made = conn.send_blocking(conn.request("POST", peer_texts::kMkdirRoute, remote));
  if (!made) return {unexpected(std::move(made).error()), std::nullopt, {}};
  auto rows = list_dir_blocking(local);
  if (!rows) return {unexpected(server::io_error(rows.error())), std::nullopt, {}};
  return {{}, std::move(scope), std::move(*rows)};
}

// Sends the file rows [first, last) in order; stops at the first failure.
Done send_files(PeerConn& conn, const std::vector<wire::Entry>& rows, std::size_t first,
                std::size_t last, const std::string& remote, char sep, wire::TransferStats& stats) {
  for (std::size_t i = first; i < last; ++i) {
    if (conn.caller_gone()) return unexpected(caller_gone_error());
    auto done = send_file(conn, rows[i].path, join_remote(remote, rows[i].name, sep), stats);
    if (!done) return done;
  }
  return {};
}

}  // namespace

char remote_separator(std::string_view remote_dir) {
  return remote_dir.find('\\') != std::string_view::npos ? '\\' : '/';
}

std::string join_remote(std::string_view folder, std::string_view name, char sep) {
  std::string out(folder);
  if (out.empty() || (out.back() != '/' && out.back() != '\\')) out.push_back(sep);
  out.append(name);
  return out;
}

asio::awaitable<Expected<void, ApiError>> push_tree(PeerConn& conn, std::string local,
                                                    std::string remote, char sep,
                                                    wire::TransferStats& stats,
                                                    VisitedFolders& entered) {
  // With many small files the trips to the blocking pool, not the bytes, are what a push spends
  // its time on: a level is looked at, made and listed in one trip, and its files go in a few.
  Level level = co_await on_blocking([&]() -> Level {
    try {
      return enter_level(conn, local, remote, stats, entered);
    } catch (...) {
      return {unexpected(server::io_error(background_task_failed())), std::nullopt, {}};
    }
  });
  if (!level.done || !level.scope) co_return std::move(level.done);

  const auto& rows = level.rows;
  for (std::size_t i = 0; i < rows.size();) {
    if (conn.caller_gone()) co_return unexpected(caller_gone_error());
    if (rows[i].is_dir) {
      auto done = co_await push_tree(conn, rows[i].path, join_remote(remote, rows[i].name, sep),
                                     sep, stats, entered);
      if (!done) co_return done;
      ++i;
      continue;
    }
    std::size_t last = i;
    while (last < rows.size() && !rows[last].is_dir && last - i < kFilesPerJob) ++last;
    auto done = co_await on_blocking([&]() -> Done {
      try {
        return send_files(conn, rows, i, last, remote, sep, stats);
      } catch (...) {
        return unexpected(server::io_error(background_task_failed()));
      }
    });
    if (!done) co_return done;
    i = last;
  }
  co_return Done{};
}

asio::awaitable<server::Response> push_handler(server::Request& req) {
  auto body = co_await server::read_json_body<wire::PushReq>(req);
  if (!body) co_return server::to_response(body.error());
  if (auto ok = server::check_no_nul({body->local_path}); !ok)
    co_return server::to_response(ok.error());
  PeerConn conn(body->peer, req.state.client, body->token);
  conn.caller = req.body;
  char sep = remote_separator(body->remote_dir);
  std::string remote = join_remote(body->remote_dir, target_name(body->local_path), sep);
  wire::TransferStats stats;
  stats.files = 0;
  stats.bytes = 0;
  VisitedFolders entered;
  auto done = co_await push_tree(conn, body->local_path, remote, sep, stats, entered);
  if (!done) co_return server::to_response(done.error());
  co_return server::json_response(wire::to_json(stats));
}

}  // namespace qor::files
