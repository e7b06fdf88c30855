#pragma once
// Child processes: started without a console window, both output pipes captured, and awaited
// without holding a thread. One implementation per system.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/expected.hpp"

namespace qor::platform {

struct ProcessOutput {
  std::optional<int> exit_code;  // empty when the process ended without one (a signal)
  std::string out;
  std::string err;
};

// Runs `program` (a path, or a bare name looked up on the search path) with `args`, standard
// input empty, in the server's working folder and environment. Completes when the process has
// ended and both pipes are drained. The child is never killed on the caller's behalf: once
// started it runs to its end and is reaped even when nobody waits for the answer any more.
boost::asio::awaitable<Expected<ProcessOutput, std::error_code>> run_process(
    std::string program, std::vector<std::string> args);

// The error of a bare program name that the search path does not hold.
std::error_code program_not_found();

// Where the Android SDK keeps its adb on this system, whether or not it is there.
std::optional<std::string> sdk_adb_path();

// Whether something exists at `path`, following links.
bool path_exists(const std::string& path);

}  // namespace qor::platform
