// Implements the system-independent part of platform/process.hpp; the rest is in
// process_posix.cpp and process_win.cpp.
#include "platform/process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/process_common.hpp"

namespace qor::platform {

namespace asio = boost::asio;
using process_common::Result;

namespace {

class ProcessCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "process"; }
  std::string message(int) const override { return "program not found"; }
};

// Everything that comes through `pipe` until the writer closes it.
asio::awaitable<std::string> drain(asio::readable_pipe& pipe) {
  std::string data;
  char buf[16384];
  for (;;) {
    auto [ec, n] =
        co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    data.append(buf, n);
    if (ec) break;  // the child and every copy of its end have closed the pipe
  }
  co_return data;
}

// Both outputs are drained while the end of the child is awaited: a child blocked on a full pipe
// would otherwise never end.
asio::awaitable<Result> run_to_end(std::string program, std::vector<std::string> args) {
  using namespace asio::experimental::awaitable_operators;
  auto child = process_common::start(co_await asio::this_coro::executor, program, args);
  if (!child) co_return Result(unexpected(child.error()));
  auto [out_text, err_text, code] =
      co_await (drain(child->out) && drain(child->err) && std::move(child->ended));
  if (!code) co_return Result(unexpected(code.error()));
  co_return ProcessOutput{*code, std::move(out_text), std::move(err_text)};
}

// The child's life is not tied to the request that asked for it: the run goes on, and the child
// is reaped, when the caller is cancelled. Optional only because a spawned coroutine's result
// needs a default.
asio::awaitable<std::optional<Result>> run_detached(std::string program,
                                                    std::vector<std::string> args) {
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  co_return co_await run_to_end(std::move(program), std::move(args));
}

}  // namespace

std::error_code program_not_found() {
  static const ProcessCategory category;
  return {1, category};
}

asio::awaitable<Result> run_process(std::string program, std::vector<std::string> args) {
  auto ex = co_await asio::this_coro::executor;
  auto r = co_await asio::co_spawn(ex, run_detached(std::move(program), std::move(args)),
                                   asio::use_awaitable);
  co_return std::move(*r);
}

}  // namespace qor::platform
