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
#include <vector>

#include "common/expected.hpp"
#include "platform/process.hpp"

namespace qor::platform::process_common {

using Result = Expected<ProcessOutput, std::error_code>;

// A child that has started: the reading ends of its two output pipes, and the await of its end,
// which gives its exit code (none when it ended without one).
struct Child {
  boost::asio::readable_pipe out;
  boost::asio::readable_pipe err;
  boost::asio::awaitable<Expected<std::optional<int>, std::error_code>> ended;
};

// Starts `program` with `args`, its standard input empty and its two outputs on new pipes whose
// writing ends the child alone holds, so that its end closes them. Each system has its own.
Expected<Child, std::error_code> start(const boost::asio::any_io_executor& ex,
                                       const std::string& program,
                                       const std::vector<std::string>& args);

}  // namespace qor::platform::process_common
