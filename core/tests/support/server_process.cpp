#include "support/server_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/fs.hpp"
#include "support/net.hpp"

namespace qor::test {

namespace asio = boost::asio;

namespace {

std::string utf8(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

TempDir::TempDir() {
  auto base = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 gen(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "qor-test-" << std::hex << gen();
    std::error_code ec;
    auto candidate = base / name.str();
    // Made by this call or taken: a folder someone else made is never reused.
    if (std::filesystem::create_directory(candidate, ec)) {
#ifndef _WIN32
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
#endif
      path_ = utf8(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  // The platform layer's removal takes links as links; mingw's std::filesystem knows no links and
  // would walk into them, round and round where one leads back to an ancestor.
  if (!platform::remove_tree(path_)) return;
  std::error_code ec;
  auto root = std::filesystem::u8path(path_);
  // Tests may leave read-only folders behind; open them up so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(root, ec);
}

ServerProcess::ServerProcess(Options opts) : host_(opts.host) {
  std::string listen =
      (opts.host.find(':') != std::string::npos ? "[" + opts.host + "]" : opts.host) + ":" +
      std::to_string(opts.port);
  Child::Options child;
  child.argv = {QOR_SERVER_BIN, "--listen", listen};
  if (opts.data_dir) {
    child.argv.push_back("--data-dir");
    child.argv.push_back(*opts.data_dir);
  } else {
    child.argv.push_back("--no-data-dir");
    token_ = opts.token;
    child.env.emplace_back("QOR_TOKEN", opts.token);
  }
  child.env.insert(child.env.end(), opts.env.begin(), opts.env.end());
  child.open_files = opts.open_files;
  child_ = std::make_unique<Child>(child);
  std::string line = child_->first_line(20000);
  auto colon = line.rfind(':');
  if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
    child_.reset();
    throw std::runtime_error("server did not start: " + line);
  }
  port_ = static_cast<unsigned>(std::stoul(line.substr(colon + 1)));
  if (opts.data_dir) {
    std::ifstream in(std::filesystem::u8path(*opts.data_dir + "/token"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    token_ = ss.str();
    while (!token_.empty() && isspace(static_cast<unsigned char>(token_.back()))) token_.pop_back();
  }
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::stop() {
  if (!child_) return;
  if (auto problem = child_->stop(30000)) ADD_FAILURE() << "qor-server " << *problem;
  child_.reset();
}

long ServerProcess::pid() const { return child_ ? child_->id() : -1; }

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

std::string raw_exchange(const std::string& host, unsigned port, const std::string& bytes,
                         int timeout_ms) {
  asio::io_context ioc(1);
  tcp::socket sock(ioc);
  if (!connect_to(sock, host, port)) return "";
  send_all(sock, bytes);
  std::string out;
  char buf[65536];
  for (;;) {
    auto r = run_step(
        sock, [&](auto handler) { sock.async_read_some(asio::buffer(buf), handler); },
        std::chrono::milliseconds(timeout_ms));
    if (!r.done || r.ec || r.bytes == 0) break;
    out.append(buf, r.bytes);
  }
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
