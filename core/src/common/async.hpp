#pragma once
// The asynchronous runtime: one io_context for sockets, timers and handlers, and a separate pool
// for blocking file-system work so that a slow disk never stalls a worker thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace qor {

namespace asio = boost::asio;

// The process-wide pool for blocking calls.
asio::thread_pool& blocking_pool();

// Runs `f` on the blocking pool and resumes the caller on its own executor with the result.
// The result waits in the caller's frame, which stays suspended until `f` has finished.
//
// `f` must capture by reference ([&]): the caller's frame outlives the call anyway, and g++ 12
// destroys a closure temporary that owns resources twice when it stands in a co_await
// expression, so closures that own strings or handles are refused here at compile time.
template <class F>
auto on_blocking(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
  static_assert(std::is_trivially_destructible_v<F>,
                "on_blocking: capture by reference ([&]); an owning closure temporary in a "
                "co_await expression is destroyed twice by g++ 12");
  using R = std::invoke_result_t<F&>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  Slot result{};
  std::exception_ptr failure;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        asio::post(blocking_pool(), [&, handler = std::move(handler)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              f();
            } else {
              result.emplace(f());
            }
          } catch (...) {
            failure = std::current_exception();
          }
          asio::post(std::move(handler));
        });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace qor
