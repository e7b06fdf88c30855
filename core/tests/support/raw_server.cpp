#include "support/raw_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace qor::test {

static std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool RawRequest::has(const std::string& name) const {
  auto n = lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == n; });
}

std::string RawRequest::header(const std::string& name) const {
  auto n = lower(name);
  for (const auto& h : headers) {
    if (h.first == n) return h.second;
  }
  return "";
}

bool RawConn::fill() {
  char tmp[65536];
  pollfd pfd{fd_, POLLIN, 0};
  while (!stopping_) {
    int r = poll(&pfd, 1, 50);
    if (r < 0) return false;
    if (r == 0) continue;
    ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  return false;
}

bool RawConn::read_head(RawRequest& out) {
  size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return false;
  }
  std::string head = buf_.substr(0, end);
  buf_.erase(0, end + 4);
  out = RawRequest{};
  size_t eol = head.find("\r\n");
  std::string first = head.substr(0, eol);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.find(' ', sp1 + 1);
  out.method = first.substr(0, sp1);
  out.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  if (sp2 != std::string::npos) out.version = first.substr(sp2 + 1);
  size_t pos = eol == std::string::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      while (!v.empty() && v.back() == ' ') v.pop_back();
      out.headers.emplace_back(lower(line.substr(0, colon)), v);
    }
    pos = next + 2;
  }
  return true;
}

bool RawConn::read_request(RawRequest& out) {
  if (!read_head(out)) return false;
  size_t len = out.has("content-length") ? std::stoull(out.header("content-length")) : 0;
  while (buf_.size() < len) {
    if (!fill()) return false;
  }
  out.body = buf_.substr(0, len);
  buf_.erase(0, len);
  return true;
}

std::uint64_t RawConn::drain(std::uint64_t len) {
  std::uint64_t got = 0;
  while (got < len) {
    if (buf_.empty() && !fill()) break;
    auto take = static_cast<size_t>(std::min<std::uint64_t>(buf_.size(), len - got));
    buf_.erase(0, take);
    got += take;
  }
  return got;
}

bool RawConn::send(std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void RawConn::stall(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void RawConn::close_now() { ::shutdown(fd_, SHUT_RDWR); }

void RawConn::reset() {
  linger l{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  // The descriptor number stays taken (the server closes it at the end); the socket goes now.
  int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (placeholder >= 0) {
    ::dup2(placeholder, fd_);
    ::close(placeholder);
  }
}

RawServer::RawServer(Handler handler, const std::string& host, unsigned port)
    : handler_(std::move(handler)), host_(host) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
  stopping_ = true;
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  for (int fd : fds_) ::close(fd);
  ::close(listen_fd_);
}

std::string RawServer::base_url() const { return "http://" + host_ + ":" + std::to_string(port_); }

void RawServer::accept_loop() {
  pollfd pfd{listen_fd_, POLLIN, 0};
  while (!stopping_) {
    if (poll(&pfd, 1, 50) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard lock(mu_);
    fds_.push_back(fd);
    workers_.emplace_back([this, fd] {
      RawConn conn(fd, stopping_);
      handler_(conn);
      ::shutdown(fd, SHUT_RDWR);
    });
  }
}

std::string http_answer(int status, std::string_view reason, std::string_view body,
                        std::string_view extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += extra_headers;
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace qor::test
