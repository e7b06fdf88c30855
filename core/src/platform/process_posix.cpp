// Implements the POSIX part of platform/process.hpp with posix_spawn, pipes read on Asio
// descriptors, and the end awaited on a process descriptor.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/process_common.hpp"
#include "platform/system.hpp"

extern char** environ;

namespace qor::platform {

namespace asio = boost::asio;

namespace {

std::error_code os_error(int e) { return {e, std::system_category()}; }

// Both ends close on exec, so that a child started at the same moment by another request does
// not inherit them and keep our reads from ever ending.
struct Pipe {
  int read = -1;
  int write = -1;

  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    if (read >= 0) ::close(read);
    close_write();
  }

  std::error_code open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return os_error(errno);
    read = fds[0];
    write = fds[1];
    return {};
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  int release_read() { return std::exchange(read, -1); }
};

Expected<pid_t, std::error_code> spawn(const std::string& program,
                                       const std::vector<std::string>& args, const Pipe& out,
                                       const Pipe& err) {
  // An argument cut short at its NUL byte would run another command than the one asked for.
  if (holds_nul(program) ||
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return holds_nul(a); })) {
    return unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  // The server's sockets are not close-on-exec; a long-lived child such as the adb daemon would
  // otherwise keep the listening port and client connections open after the server ends.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A child starts with the default signal state, not with whatever the server ignores or blocks.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  bool bare = program.find('/') == std::string::npos;
  pid_t pid = -1;
  int rc = bare ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (bare && rc == ENOENT) return unexpected(program_not_found());
    return unexpected(os_error(rc));
  }
  return pid;
}

// Reaps the child, giving its exit code (none after a signal): by its process descriptor where the
// kernel has them, else by polling, so that in neither case a thread sits in waitpid.
process_common::Ended reap(pid_t pid) {
  auto ex = co_await asio::this_coro::executor;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    asio::posix::stream_descriptor watch(ex, pidfd);
    co_await watch.async_wait(asio::posix::descriptor_base::wait_read,
                              asio::as_tuple(asio::use_awaitable));
  }
  auto pause = std::chrono::milliseconds(1);
  asio::steady_timer timer(ex);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      co_return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    }
    if (r < 0 && errno != EINTR) co_return unexpected(os_error(errno));
    if (r == 0) {
      timer.expires_after(pause);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
  }
}

}  // namespace

Expected<process_common::Child, std::error_code> process_common::start(
    const asio::any_io_executor& ex, const std::string& program,
    const std::vector<std::string>& args) {
  return start_on_pipes<Pipe>(
      ex, [&](const Pipe& out, const Pipe& err) -> Expected<Ended, std::error_code> {
        auto pid = spawn(program, args, out, err);
        if (!pid) return unexpected(pid.error());
        return reap(*pid);
      });
}

std::optional<std::string> sdk_adb_path() {
  auto home = env_text("HOME");
  if (!home || home->empty()) return std::nullopt;
  std::string p = *home;
  for (const char* part : {"Android", "Sdk", "platform-tools", "adb"}) p = path_join(p, part);
  return p;
}

bool path_exists(const std::string& path) {
  if (holds_nul(path)) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace qor::platform
