#pragma once
// The file service's route handlers on this device.

#include <boost/asio/awaitable.hpp>

#include "server/http.hpp"

namespace qor::files {

namespace asio = boost::asio;
using server::Request;
using server::Response;

asio::awaitable<Response> list_handler(Request& req);
asio::awaitable<Response> get_file(Request& req);
asio::awaitable<Response> put_file(Request& req);
asio::awaitable<Response> delete_file(Request& req);
asio::awaitable<Response> make_dir(Request& req);
asio::awaitable<Response> copy_local(Request& req);

}  // namespace qor::files
