// Files that are not regular files where the file routes meet them: a FIFO never holds a request
// for the other end that may never come.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/server_process.hpp"
#include "wire/query.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace qor {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SpecialFiles : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ServerProcess server;

  test::HttpReply call(const std::string& method, const std::string& target,
                       const std::string& body = "",
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    return test::http_call(
        server.host(), server.port(),
        test::HttpCall{method, target, std::move(headers), body, server.token()});
  }
  static std::string file_route(const std::string& path) {
    return "/api/file?path=" + wire::form_urlencode(path);
  }
};

// No reader is at the other end of these FIFOs: each request is answered at once instead of
// waiting for one (http_call gives up after 30 seconds with status 0).
TEST_F(SpecialFiles, FifosAreAnsweredWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir / "up.qor-part").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir / "big.qor-part").c_str(), 0644), 0);
  fs::create_directory(dir / "dst");
  ASSERT_EQ(::mkfifo((dir / "dst/src.txt").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir / "readme").c_str(), 0644), 0);
  std::ofstream(dir / "src.txt") << "source";

  auto r = call("PUT", file_route(dir / "up"), "hello");
  EXPECT_EQ(r.status, 500) << "upload onto a FIFO part file: " << r.body;
  // A big body goes the streamed road, which creates its part file on its own.
  r = call("PUT", file_route(dir / "big"), std::string(3 << 20, 'b'));
  EXPECT_EQ(r.status, 500) << "streamed upload onto a FIFO part file: " << r.body;

  r = call("POST", "/api/copy",
           nlohmann::json{{"src", dir / "src.txt"}, {"dst_dir", dir / "dst"}}.dump(),
           {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 500) << "copy onto a FIFO: " << r.body;

  r = call("GET", file_route(dir / "readme"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");

  // The FIFO in the way was taken for a stale part file: the next upload goes through.
  r = call("PUT", file_route(dir / "up"), "hello");
  EXPECT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(file_bytes(dir / "up"), "hello");
}

#endif

}  // namespace
}  // namespace qor
