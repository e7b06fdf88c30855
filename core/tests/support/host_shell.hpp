#pragma once
// A shell command run on the Linux host that the tests run on: on POSIX the test's own system,
// on Windows the host under Wine, which starts Linux programs as readily as its own. For the
// fixtures that only a Linux program provides (openssl's TLS server, say).

#include <memory>
#include <optional>
#include <string>

namespace qor::test {

class HostShell {
 public:
  // Why no host shell can run here (Windows outside Wine), or nothing when one can.
  static std::optional<std::string> unavailable();
  // `path`, a path of the test's own system, as the host names it.
  static std::string host_path(const std::string& path);
  // Whether the host has a program at `host_path`.
  static bool has_program(const std::string& host_path);

  // Starts `/bin/sh -c script`; throws std::runtime_error when it cannot be started. Its
  // standard streams are the test's until the script redirects them, which it should do first.
  explicit HostShell(const std::string& script);
  // Ends the shell where this system can (POSIX); under Wine the started program has no handle
  // here, so the script must end by itself.
  ~HostShell();
  HostShell(const HostShell&) = delete;
  HostShell& operator=(const HostShell&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::test
