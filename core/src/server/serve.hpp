#pragma once
// The server task: serves a bound listener for the life of the process.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "server/router.hpp"

namespace qor::server {

boost::asio::awaitable<void> serve_task(boost::asio::ip::tcp::acceptor listener, std::string token,
                                        std::optional<std::string> data_dir);

// Serves one accepted connection until it closes.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const Router> router);

}  // namespace qor::server
