#pragma once
// Fake device programs (adb, logcat, tailscale) on a private search path, and servers that run
// with them.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/server_process.hpp"

namespace qor::test {

using Env = std::vector<std::pair<std::string, std::string>>;
using Calls = std::vector<std::vector<std::string>>;

// A folder with bin/ (the only search path a server gets), home/ and the call logs. A fake
// program records each run's arguments and then runs the shell text the test gave it; only
// shell built-ins are at hand, since nothing else is on the search path.
class FakeTools {
 public:
  FakeTools();
  std::string bin() const { return dir_ / "bin"; }
  std::string home() const { return dir_ / "home"; }
  std::string path(const std::string& name) const { return dir_ / name; }

  // Puts `name` on the search path (or, for adb, at the SDK location when `sdk`).
  void program(const std::string& name, const std::string& shell, bool sdk = false);
  // The argument lists of every run of `name` so far, in order.
  Calls calls(const std::string& name) const;
  // PATH and HOME for a server, plus `extra`.
  Env env(Env extra = {}) const;

 private:
  TempDir dir_;
};

// An address on the loopback range that no other test process of this run uses, where a fake
// phone can listen on the phone port (or where nothing listens).
std::string unique_loopback(int slot);

std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);
bool exists(const std::string& path);

void write_peer(const std::string& data_dir, const std::string& url, const std::string& token);

HttpReply get(const ServerProcess& s, const std::string& target);
HttpReply post_json(const ServerProcess& s, const std::string& target, const std::string& body);

// The body parsed, or a discarded value.
nlohmann::json json_of(const HttpReply& r);

void usleep_ms(int ms);

// Polls until `done` holds or about `ms` milliseconds have passed.
template <class F>
bool eventually(F done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    usleep_ms(20);
  }
  return done();
}

}  // namespace qor::test
