#include "server/serve.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "platform/system.hpp"
#include "server/texts.hpp"

namespace qor::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

asio::awaitable<void> accept_loop(tcp::acceptor& listener, std::shared_ptr<const Router> router) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto [ec, sock] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
          ec == asio::error::connection_reset) {
        continue;
      }
      // Out of descriptors and the like: give the system a moment before trying again.
      asio::steady_timer pause(ex, std::chrono::seconds(1));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    asio::co_spawn(ex, serve_connection(std::move(sock), router), asio::detached);
  }
}

}  // namespace

asio::awaitable<void> serve_task(tcp::acceptor listener, std::string token,
                                 std::optional<std::string> data_dir) {
  std::optional<std::string> peer_path;
  if (data_dir) peer_path = platform::path_join(*data_dir, "peer.json");
  auto ex = co_await asio::this_coro::executor;
  if (peer_path) {
    asio::co_spawn(
        ex,
        [p = *peer_path]() -> asio::awaitable<void> {
          try {
            co_await device::auto_connect_loop(p);
          } catch (const std::exception&) {
            // The loop's failures stay with the loop.
          }
        },
        asio::detached);
  }
  try {
    auto router = build_router(std::move(token), std::move(peer_path));
    co_await accept_loop(listener, router);
  } catch (const std::exception& e) {
    platform::write_log_file(texts::kServeErrorLog,
                             std::string(texts::kServeErrorPrefix) + e.what() + "\n");
  }
}

}  // namespace qor::server
