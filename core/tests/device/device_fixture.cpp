#include "device/device_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace qor::test {

FakeTools::FakeTools() {
  mkdir(bin().c_str(), 0755);
  mkdir(home().c_str(), 0755);
}

void FakeTools::program(const std::string& name, const std::string& shell, bool sdk) {
  std::string target = bin() + "/" + name;
  if (sdk) {
    std::string p = home();
    for (const char* part : {"Android", "Sdk", "platform-tools"}) {
      p += std::string("/") + part;
      mkdir(p.c_str(), 0755);
    }
    target = p + "/" + name;
  }
  std::string log = path(name + ".calls");
  std::string script =
      "#!/bin/sh\n"
      "for a in \"$@\"; do printf '%s\\037' \"$a\" >> '" +
      log +
      "'; done\n"
      "printf '\\n' >> '" +
      log + "'\n" + shell + "\n";
  write_text(target, script);
  chmod(target.c_str(), 0755);
}

Calls FakeTools::calls(const std::string& name) const {
  Calls out;
  std::ifstream in(path(name + ".calls"), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t sep; (sep = line.find('\037', start)) != std::string::npos; start = sep + 1) {
      args.push_back(line.substr(start, sep - start));
    }
    out.push_back(std::move(args));
  }
  return out;
}

Env FakeTools::env(Env extra) const {
  Env e{{"PATH", bin()}, {"HOME", home()}};
  e.insert(e.end(), extra.begin(), extra.end());
  return e;
}

std::string unique_loopback(int slot) {
  unsigned pid = static_cast<unsigned>(getpid());
  return "127." + std::to_string(10 + (pid >> 16) % 200) + "." + std::to_string((pid >> 8) & 255) +
         "." + std::to_string(1 + (pid + static_cast<unsigned>(slot)) % 250);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void write_peer(const std::string& data_dir, const std::string& url, const std::string& token) {
  write_text(data_dir + "/peer.json", nlohmann::json{{"token", token}, {"url", url}}.dump());
}

HttpReply get(const ServerProcess& s, const std::string& target) {
  HttpCall c;
  c.target = target;
  c.bearer = s.token();
  return http_call(s.host(), s.port(), c);
}

HttpReply post_json(const ServerProcess& s, const std::string& target, const std::string& body) {
  HttpCall c;
  c.method = "POST";
  c.target = target;
  c.body = body;
  c.headers = {{"Content-Type", "application/json"}};
  c.bearer = s.token();
  return http_call(s.host(), s.port(), c);
}

nlohmann::json json_of(const HttpReply& r) { return nlohmann::json::parse(r.body, nullptr, false); }

void usleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace qor::test
