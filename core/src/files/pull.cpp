#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "common/async.hpp"
#include "files/blocking.hpp"
#include "files/names.hpp"
#include "files/part_file.hpp"
#include "files/peer_texts.hpp"
#include "files/peer_transfer.hpp"
#include "platform/fs.hpp"
#include "platform/http_texts.hpp"
#include "server/body.hpp"
#include "server/errors.hpp"
#include "wire/json_read.hpp"
#include "wire/json_write.hpp"

namespace qor::files {

namespace http = boost::beast::http;

namespace asio = boost::asio;

namespace {

using server::ApiError;
using Done = Expected<void, ApiError>;

ApiError bad_name(std::string_view name) {
  return {http::status::bad_gateway, std::string(peer_texts::kBadName) + std::string(name)};
}

// The part file of `local`. Its folder is made only when the create fails: inside a walk the
// folder was made a moment ago, and asking again for every file costs a mkdir and a stat each.
// A folder that cannot be made is the error, as it would be had it been made first.
Expected<PartFile, std::error_code> create_part(const std::string& local) {
  auto created = PartFile::create(local);
  if (created) return created;
  std::string parent = parent_folder(local);
  if (parent.empty()) return created;
  if (auto ec = platform::make_dirs(parent)) return unexpected(ec);
  return PartFile::create(local);
}

// One remote file into its part file, then onto the target. Blocks from the request to the
// rename, so that the body goes from the socket to the disk without a hop per piece. Nothing is
// created before the peer has answered 2xx, and a failure after that removes the part file, so
// the target is the old file or the whole new one.
Done receive_file(PeerConn& conn, const std::string& remote, const std::string& local,
                  wire::TransferStats& stats) {
  std::optional<PartFile> part;
  std::error_code disk_error;
  std::uint64_t total = 0;
  auto open = [&]() -> bool {
    auto created = create_part(local);
    if (!created) {
      disk_error = created.error();
      return false;
    }
    part.emplace(std::move(*created));
    return true;
  };
  platform::BodySink sink = [&](std::string_view chunk) {
    if (!part && !open()) return false;
    total += chunk.size();
    if (auto ec = part->write(chunk.data(), chunk.size())) {
      disk_error = ec;
      return false;
    }
    return true;
  };
  auto fail = [&](ApiError e) -> Done {
    if (part) part->discard();
    return unexpected(std::move(e));
  };

  auto res = conn.session.perform(conn.request("GET", peer_texts::kFileRoute, remote), sink);
  if (!res) {
    return fail(disk_error ? server::io_error(disk_error) : server::peer_error(res.error()));
  }
  auto checked = check_peer_response(std::move(*res));
  if (!checked) return fail(std::move(checked).error());
  if (!part && !open()) return unexpected(server::io_error(disk_error));  // an empty body
  if (auto ec = part->finish()) return unexpected(server::io_error(ec));
  stats.files += 1;
  stats.bytes += total;
  return {};
}

// A folder made here and the peer's listing of it, in one trip to the blocking pool.
Expected<wire::ListResp, ApiError> open_folder(PeerConn& conn, const std::string& remote,
                                               const std::string& local) {
  if (auto ec = platform::make_dirs(local)) return unexpected(server::io_error(ec));
  auto res = conn.send_blocking(conn.request("GET", peer_texts::kListRoute, remote));
  if (!res) return unexpected(std::move(res).error());
  auto listing = wire::read_listing(res->body);
  if (!listing) {
    return unexpected(server::peer_error(platform::HttpError{
        std::string(platform::http_texts::kDecode), {std::move(listing).error()}}));
  }
  return std::move(*listing);
}

// The file entries [first, last) into `local`, in order; stops at the first failure.
Done receive_files(PeerConn& conn, const std::vector<wire::Entry>& entries, std::size_t first,
                   std::size_t last, const std::string& local, wire::TransferStats& stats) {
  for (std::size_t i = first; i < last; ++i) {
    if (conn.caller_gone()) return unexpected(caller_gone_error());
    auto done = receive_file(conn, entries[i].path, join_target(local, entries[i].name), stats);
    if (!done) return done;
  }
  return {};
}

// The targets of one job, taken in the order of their names: two pulls that lock overlapping
// sets of one folder then never wait on each other.
asio::awaitable<std::vector<TargetLock>> lock_targets(const std::vector<wire::Entry>& entries,
                                                      std::size_t first, std::size_t last,
                                                      const std::string& local) {
  std::vector<std::string> targets;
  targets.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) targets.push_back(join_target(local, entries[i].name));
  std::sort(targets.begin(), targets.end());
  // A name the peer lists twice is one target: a second lock of it would wait on the first.
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  std::vector<TargetLock> locks;
  locks.reserve(targets.size());
  for (const auto& t : targets) {
    TargetLock held = co_await lock_target(t);
    locks.push_back(std::move(held));
  }
  co_return locks;
}

asio::awaitable<Done> pull_file(PeerConn& conn, const std::string& remote, const std::string& local,
                                wire::TransferStats& stats) {
  TargetLock lock = co_await lock_target(local);
  co_return co_await on_blocking([&]() -> Done {
    try {
      return receive_file(conn, remote, local, stats);
    } catch (...) {
      return unexpected(server::io_error(background_task_failed()));
    }
  });
}

}  // namespace

asio::awaitable<Expected<void, ApiError>> pull_tree(PeerConn& conn, std::string remote,
                                                    std::string local, bool is_dir,
                                                    wire::TransferStats& stats) {
  if (!is_dir) co_return co_await pull_file(conn, remote, local, stats);

  auto listing = co_await on_blocking([&]() -> Expected<wire::ListResp, ApiError> {
    try {
      return open_folder(conn, remote, local);
    } catch (...) {
      return unexpected(server::io_error(background_task_failed()));
    }
  });
  if (!listing) co_return unexpected(std::move(listing).error());
  const auto& entries = listing->entries;
  for (std::size_t i = 0; i < entries.size();) {
    if (conn.caller_gone()) co_return unexpected(caller_gone_error());
    if (!is_safe_peer_name(entries[i].name)) co_return unexpected(bad_name(entries[i].name));
    if (entries[i].is_dir) {
      auto done = co_await pull_tree(conn, entries[i].path, join_target(local, entries[i].name),
                                     true, stats);
      if (!done) co_return done;
      ++i;
      continue;
    }
    // A run of files with good names goes in one job; the entry that ends it is looked at after.
    std::size_t last = i;
    while (last < entries.size() && last - i < kFilesPerJob && !entries[last].is_dir &&
           is_safe_peer_name(entries[last].name)) {
      ++last;
    }
    auto locks = co_await lock_targets(entries, i, last, local);
    auto done = co_await on_blocking([&]() -> Done {
      try {
        return receive_files(conn, entries, i, last, local, stats);
      } catch (...) {
        return unexpected(server::io_error(background_task_failed()));
      }
    });
    if (!done) co_return done;
    i = last;
  }
  co_return Done{};
}

asio::awaitable<server::Response> pull_handler(server::Request& req) {
  auto body = co_await server::read_json_body<wire::PullReq>(req);
  if (!body) co_return server::to_response(body.error());
  if (auto ok = server::check_no_nul({body->local_dir}); !ok)
    co_return server::to_response(ok.error());
  PeerConn conn(body->peer, req.state.client, body->token);
  conn.caller = req.body;
  std::string name = target_name(body->remote_path);
  if (!is_safe_peer_name(name)) co_return server::to_response(bad_name(name));
  wire::TransferStats stats;
  stats.files = 0;
  stats.bytes = 0;
  auto done = co_await pull_tree(conn, body->remote_path, join_target(body->local_dir, name),
                                 body->is_dir, stats);
  if (!done) co_return server::to_response(done.error());
  co_return server::json_response(wire::to_json(stats));
}

}  // namespace qor::files
