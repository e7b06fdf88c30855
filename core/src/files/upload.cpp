#include <memory>

#include "files/blocking.hpp"
#include "files/handlers.hpp"
#include "files/part_file.hpp"
#include "files/texts.hpp"
#include "platform/fs.hpp"
#include "server/body.hpp"
#include "server/errors.hpp"
#include "wire/types.hpp"

namespace qor::files {

namespace http = server::http;

namespace {

// Received bytes are gathered up to this much before one write, so that the hop to the blocking
// pool is paid per megabyte rather than per network read. It bounds the memory of an upload.
constexpr std::size_t kWriteChunk = 1 << 20;

Response path_required() {
  return server::to_response({http::status::bad_request, std::string(texts::kPathRequired)});
}

}  // namespace

asio::awaitable<Response> put_file(Request& req) {
  auto query = server::read_query<wire::PathQuery>(req);
  if (!query) co_return server::to_response(query.error());
  std::string target = query->path.value_or(std::string());
  if (target.empty()) co_return path_required();

  if (std::string parent = parent_folder(target); !parent.empty()) {
    auto ec = co_await blocking_call([&parent] { return platform::make_dirs(parent); });
    if (ec) co_return server::to_response(server::io_error_response(ec));
  }

  TargetLock lock = co_await lock_target(target);

  auto created = co_await blocking_value([&target] { return PartFile::create(target); });
  if (!created) {
    auto ec = created.error();
    const std::string stale = part_path(target);
    co_await blocking_call([&stale] {
      (void)platform::remove_file(stale);
      return std::error_code{};
    });
    co_return server::to_response(server::io_error_response(ec));
  }
  PartFile& part = *created;
  auto discard = [&part]() -> asio::awaitable<void> {
    co_await blocking_call([&part] {
      part.discard();
      return std::error_code{};
    });
  };

  auto buf = std::make_unique<char[]>(kWriteChunk);
  bool at_end = false;
  while (!at_end) {
    std::size_t filled = 0;
    while (filled < kWriteChunk) {
      Expected<std::size_t, std::error_code> n = std::size_t{0};
      if (req.body != nullptr)
        n = co_await req.body->read_some(buf.get() + filled, kWriteChunk - filled);
      if (!n) {
        co_await discard();
        co_return server::to_response({http::status::bad_request, n.error().message()});
      }
      if (*n == 0) {
        at_end = true;
        break;
      }
      filled += *n;
    }
    if (filled == 0) break;
    auto ec = co_await blocking_call(
        [&part, data = buf.get(), filled] { return part.write(data, filled); });
    if (ec) {
      co_await discard();
      co_return server::to_response(server::io_error_response(ec));
    }
  }

  if (auto ec = co_await blocking_call([&part] { return part.finish(); })) {
    co_return server::to_response(server::io_error_response(ec));
  }
  co_return server::empty_response(http::status::created);
}

}  // namespace qor::files
