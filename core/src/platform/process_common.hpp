#pragma once
// The seam between the two halves of running a child: each system starts it (process_posix.cpp,
// process_win.cpp); process.cpp reads both output pipes while the end of the process is awaited.
// Included only by the process*.cpp files.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/expected.hpp"
#include "platform/process.hpp"

namespace qor::platform::process_common {

using Result = Expected<ProcessOutput, std::error_code>;

// The await of a child's end: its exit code, or none when it ended without one.
using Ended = boost::asio::awaitable<Expected<std::optional<int>, std::error_code>>;

// A child that has started: the reading ends of its two output pipes, and the await of its end.
struct Child {
  boost::asio::readable_pipe out;
  boost::asio::readable_pipe err;
  Ended ended;
};

// Starts `program` with `args`, its standard input empty and its two outputs on new pipes whose
// writing ends the child alone holds, so that its end closes them. Each system has its own.
Expected<Child, std::error_code> start(const boost::asio::any_io_executor& ex,
                                       const std::string& program,
                                       const std::vector<std::string>& args);

// The steps of start that are the same on both systems. Pipe is the system's pipe, which closes
// what is left of it when it goes: open() makes it, close_write() and release_read() give up its
// ends. `spawn` starts the child on the writing ends of two pipes and gives the await of its end.
template <class Pipe, class Spawn>
Expected<Child, std::error_code> start_on_pipes(const boost::asio::any_io_executor& ex,
                                                Spawn spawn) {
  Pipe out, err;
  std::error_code ec = out.open();
  if (!ec) ec = err.open();
  if (ec) return unexpected(ec);
  Expected<Ended, std::error_code> ended = spawn(out, err);
  // Only the child holds the writing ends now: its end closes the pipes.
  out.close_write();
  err.close_write();
  if (!ended) return unexpected(ended.error());
  return Child{boost::asio::readable_pipe(ex, out.release_read()),
               boost::asio::readable_pipe(ex, err.release_read()), std::move(*ended)};
}

}  // namespace qor::platform::process_common
