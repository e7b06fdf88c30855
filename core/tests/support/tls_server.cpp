#include "support/tls_server.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/raw_server.hpp"

namespace qor::test {

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kTimeout = "/usr/bin/timeout";

std::string read_all(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::optional<std::string> TlsServer::unavailable() {
  if (auto why = HostShell::unavailable()) return why;
  if (!HostShell::has_program(kOpenssl) || !HostShell::has_program(kTimeout)) {
    return std::string("no openssl or timeout in /usr/bin on the host");
  }
  return std::nullopt;
}

TlsServer::TlsServer() {
  unsigned port = 0;
  {
    RawServer probe([](RawConn&) {});
    port = probe.port();
  }
  url_ = "https://127.0.0.1:" + std::to_string(port) + "/";
  const std::string dir = HostShell::host_path(dir_.path());
  const std::string out = "'" + dir + "/out'";
  const std::string cert = "'" + dir + "/cert.pem'";
  const std::string key = "'" + dir + "/key.pem'";
  // Nothing of the test's streams stays with the server: a program that outlives the test would
  // hold them open. Making the key prints only progress. s_server ends when its input does: a
  // while of silence keeps it serving.
  std::string script = "exec </dev/null >" + out + " 2>&1; " + kOpenssl +
                       " req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                       key + " -out " + cert + " 2>/dev/null && sleep 20 | " + kTimeout + " 60 " +
                       kOpenssl + " s_server -naccept 1 -accept 127.0.0.1:" + std::to_string(port) +
                       " -cert " + cert + " -key " + key;
  shell_.emplace(script);
  // s_server says ACCEPT once it listens; making the key comes first and may take a while on a
  // busy machine.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string said;
  while (std::chrono::steady_clock::now() < until) {
    said = read_all(dir_ / "out");
    if (said.find("ACCEPT") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("openssl s_server did not come up: " + said);
}

std::string TlsServer::received() const {
  // s_server says so when the connection has ended, however it ended.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string said = read_all(dir_ / "out");
  while (said.find("CONNECTION CLOSED") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    said = read_all(dir_ / "out");
  }
  return said;
}

}  // namespace qor::test
