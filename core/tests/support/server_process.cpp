#include "support/server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace qor::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qor-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; open them up so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

ServerProcess::ServerProcess(Options opts) : host_(opts.host) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::string listen =
      (opts.host.find(':') != std::string::npos ? "[" + opts.host + "]" : opts.host) + ":" +
      std::to_string(opts.port);
  std::vector<std::string> args = {QOR_SERVER_BIN, "--listen", listen};
  if (opts.data_dir) {
    args.push_back("--data-dir");
    args.push_back(*opts.data_dir);
  } else {
    args.push_back("--no-data-dir");
    token_ = opts.token;
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (!opts.data_dir) setenv("QOR_TOKEN", opts.token.c_str(), 1);
    for (auto& [k, v] : opts.env) setenv(k.c_str(), v.c_str(), 1);
    if (opts.open_files) {
      rlimit lim{opts.open_files->first, opts.open_files->second};
      if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(126);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  pollfd pfd{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    if (poll(&pfd, 1, 20000) <= 0 || read(out[0], &c, 1) != 1) break;
    line.push_back(c);
  }
  close(out[0]);
  auto colon = line.rfind(':');
  if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
    stop();
    throw std::runtime_error("server did not start: " + line);
  }
  port_ = static_cast<unsigned>(std::stoul(line.substr(colon + 1)));
  if (opts.data_dir) {
    FILE* f = fopen((*opts.data_dir + "/token").c_str(), "rb");
    if (f != nullptr) {
      char buf[256];
      size_t n = fread(buf, 1, sizeof buf, f);
      fclose(f);
      token_.assign(buf, n);
      while (!token_.empty() && isspace(static_cast<unsigned char>(token_.back())))
        token_.pop_back();
    }
  }
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::stop() {
  if (pid_ <= 0) return;
  // A clean stop, so that a sanitizer build reports what it found (leaks included) at exit.
  kill(pid_, SIGTERM);
  int status = 0;
  pid_t done = 0;
  for (int waited = 0; waited < 30000 && done == 0; waited += 10) {
    done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) usleep(10000);
  }
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    ADD_FAILURE() << "qor-server did not stop on SIGTERM";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "qor-server ended with "
                  << (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status)));
  }
  pid_ = -1;
}

std::string ServerProcess::base_url() const {
  std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + h + ":" + std::to_string(port_);
}

static std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool HttpReply::has(const std::string& name) const { return count(name) > 0; }

int HttpReply::count(const std::string& name) const {
  auto n = lower(name);
  return static_cast<int>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == n; }));
}

std::string HttpReply::header(const std::string& name) const {
  auto n = lower(name);
  for (const auto& h : headers) {
    if (h.first == n) return h.second;
  }
  return "";
}

static int connect_to(const std::string& host, unsigned port) {
  bool v6 = host.find(':') != std::string::npos;
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string raw_exchange(const std::string& host, unsigned port, const std::string& bytes,
                         int timeout_ms) {
  int fd = connect_to(host, port);
  if (fd < 0) return "";
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::string out;
  char buf[65536];
  pollfd pfd{fd, POLLIN, 0};
  while (poll(&pfd, 1, timeout_ms) > 0) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

HttpReply parse_reply(const std::string& raw, bool head) {
  HttpReply r;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.rfind("HTTP/1.", 0) != 0) return r;
  r.status = std::stoi(raw.substr(9, 3));
  size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    auto colon = line.find(':');
    std::string v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    r.headers.emplace_back(lower(line.substr(0, colon)), v);
    pos = eol + 2;
  }
  std::string rest = raw.substr(end + 4);
  if (head) return r;
  if (r.has("content-length")) {
    r.body = rest.substr(0, std::stoull(r.header("content-length")));
  } else {
    r.body = rest;
  }
  return r;
}

HttpReply http_call(const std::string& host, unsigned port, const HttpCall& call) {
  std::string req =
      call.method + " " + call.target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
  for (const auto& [k, v] : call.headers) req += k + ": " + v + "\r\n";
  if (call.bearer) req += "Authorization: Bearer " + *call.bearer + "\r\n";
  if (!call.body.empty() || call.method == "PUT" || call.method == "POST") {
    req += "Content-Length: " + std::to_string(call.body.size()) + "\r\n";
  }
  req += "\r\n" + call.body;
  return parse_reply(raw_exchange(host, port, req, 30000), call.method == "HEAD");
}

}  // namespace qor::test
