#pragma once
// The asynchronous runtime that the server runs on: one io_context with one worker thread per
// logical processor, made on first use. GTK keeps the main thread.

#include <boost/asio/io_context.hpp>

namespace qor::shell {

boost::asio::io_context& runtime();

}  // namespace qor::shell
