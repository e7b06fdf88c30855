#pragma once
// The asynchronous runtime: one io_context for sockets, timers and handlers, and a separate pool
// for blocking file-system work so that a slow disk never stalls a worker thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>
#include <utility>

namespace qor {

namespace asio = boost::asio;

// The process-wide pool for blocking calls.
asio::thread_pool& blocking_pool();

// Runs `f` on the blocking pool and resumes the caller on its own executor with the result.
template <class F>
auto on_blocking(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(
        blocking_pool(),
        [f = std::move(f)]() mutable -> asio::awaitable<void> {
          f();
          co_return;
        },
        asio::use_awaitable);
  } else {
    std::optional<R> out = co_await asio::co_spawn(
        blocking_pool(),
        [f = std::move(f)]() mutable -> asio::awaitable<std::optional<R>> { co_return f(); },
        asio::use_awaitable);
    co_return std::move(*out);
  }
}

}  // namespace qor
