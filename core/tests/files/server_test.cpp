// The file routes against a real server on a real socket.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/http_date.hpp"
#include "files/texts.hpp"
#include "support/server_process.hpp"

namespace qor::files {
namespace {

namespace fs = std::filesystem;
using test::HttpCall;
using test::HttpReply;

std::string encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class FilesServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::ServerProcess(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  HttpReply call(const std::string& method, const std::string& route, const std::string& path,
                 std::vector<std::pair<std::string, std::string>> headers = {},
                 std::string body = {}) {
    HttpCall c;
    c.method = method;
    c.target = route + "?path=" + encode(path);
    c.headers = std::move(headers);
    c.body = std::move(body);
    c.bearer = server_->token();
    return test::http_call(server_->host(), server_->port(), c);
  }
  HttpReply copy(const std::string& src, const std::string& dst_dir) {
    HttpCall c;
    c.method = "POST";
    c.target = "/api/copy";
    c.headers = {{"Content-Type", "application/json"}};
    c.body = nlohmann::json{{"src", src}, {"dst_dir", dst_dir}}.dump();
    c.bearer = server_->token();
    return test::http_call(server_->host(), server_->port(), c);
  }
  // A request head for a raw connection.
  std::string head(const std::string& method, const std::string& path, std::size_t length) {
    return method + " /api/file?path=" + encode(path) +
           " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " +
           server_->token() + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }
  std::string head_request(const std::string& path) {
    return "HEAD /api/file?path=" + encode(path) +
           " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " +
           server_->token() + "\r\n\r\n";
  }

  static test::ServerProcess* server_;
  test::TempDir tmp_;
};

test::ServerProcess* FilesServer::server_ = nullptr;

// ---- listing ----

TEST_F(FilesServer, ListsFoldersFirstThenNamesByLoweredBytes) {
  fs::create_directory(tmp_ / "Zed");
  fs::create_directory(tmp_ / "alpha");
  write_file(tmp_ / "b.txt", "bb");
  write_file(tmp_ / "A.txt", "a");
  fs::create_directory_symlink(tmp_ / "alpha", tmp_ / "link-dir");
  fs::create_symlink(tmp_ / "b.txt", tmp_ / "link-file");
  fs::create_symlink(tmp_ / "gone", tmp_ / "broken");

  auto r = call("GET", "/api/list", tmp_.path() + "/");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json");
  auto j = nlohmann::json::parse(r.body);
  EXPECT_EQ(j["path"], tmp_.path() + "/");  // echoed as given
  std::vector<std::string> names;
  for (const auto& e : j["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names,
            (std::vector<std::string>{"alpha", "link-dir", "Zed", "A.txt", "b.txt", "link-file"}));
  const auto& dir = j["entries"][1];
  EXPECT_EQ(dir["path"], tmp_.path() + "/link-dir");  // no second separator
  EXPECT_TRUE(dir["is_dir"]);
  EXPECT_EQ(dir["size"], 0);
  const auto& link = j["entries"][5];
  EXPECT_FALSE(link["is_dir"]);
  EXPECT_EQ(link["size"], 2);  // the target's size
}

TEST_F(FilesServer, ListingTimesAreWholeSecondsAndNeverBefore1970) {
  write_file(tmp_ / "old", "x");
  write_file(tmp_ / "new", "y");
  struct timespec old_times[2] = {{0, 0}, {-100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (tmp_ / "old").c_str(), old_times, 0), 0);
  struct timespec new_times[2] = {{0, 0}, {1, 900000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (tmp_ / "new").c_str(), new_times, 0), 0);
  auto j = nlohmann::json::parse(call("GET", "/api/list", tmp_.path()).body);
  EXPECT_EQ(j["entries"][0]["name"], "new");
  EXPECT_EQ(j["entries"][0]["modified"], 1);
  EXPECT_EQ(j["entries"][1]["modified"], 0);
}

TEST_F(FilesServer, ListingErrorsAndRoots) {
  write_file(tmp_ / "f", "x");
  auto missing = call("GET", "/api/list", tmp_ / "nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "No such file or directory (os error 2)");
  EXPECT_EQ(missing.header("content-type"), "text/plain; charset=utf-8");
  auto file = call("GET", "/api/list", tmp_ / "f");
  EXPECT_EQ(file.status, 500);
  EXPECT_EQ(file.body, "Not a directory (os error 20)");

  for (const char* target : {"/api/list", "/api/list?path="}) {
    HttpCall c;
    c.target = target;
    c.bearer = server_->token();
    auto r = test::http_call(server_->host(), server_->port(), c);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(
        r.body,
        R"({"path":"","entries":[{"name":"/","path":"/","is_dir":true,"size":0,"modified":0}]})");
  }
}

// ---- download ----

TEST_F(FilesServer, DownloadRangesOnTenByteFile) {
  const std::string file = tmp_ / "ten.bin";
  write_file(file, "0123456789");
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    const char* body;
  };
  const Case cases[] = {
      {nullptr, 200, "", "0123456789"},
      {"bytes=0-0", 206, "bytes 0-0/10", "0"},
      {"bytes=5-", 206, "bytes 5-9/10", "56789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=0-99", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=-20", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=10-", 416, "bytes */10", ""},
      {"bytes=5-2", 416, "bytes */10", ""},
      {"bytes=-0", 416, "bytes */10", ""},
      {"bytes= 0-1", 416, "bytes */10", ""},
      {"bytes=0-1,4-5", 416, "bytes */10", "Cannot serve multipart range requests"},
      {"bytes=0-5,3-8", 416, "bytes */10", ""},
      {"items=0-1", 200, "", "0123456789"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h;
    if (c.range != nullptr) h.emplace_back("Range", c.range);
    auto r = call("GET", "/api/file", file, h);
    SCOPED_TRACE(c.range != nullptr ? c.range : "(none)");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("content-range"), c.content_range);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("content-length"), std::to_string(std::string(c.body).size()));
    EXPECT_EQ(r.header("accept-ranges"), "bytes");
    EXPECT_EQ(r.header("content-type"), "application/octet-stream");
    EXPECT_FALSE(r.header("last-modified").empty());
  }
  write_file(tmp_ / "empty", "");
  auto e = call("GET", "/api/file", tmp_ / "empty", {{"Range", "bytes=0-"}});
  EXPECT_EQ(e.status, 416);
  EXPECT_EQ(e.header("content-range"), "bytes */0");
}

TEST_F(FilesServer, DownloadConditionalsAndHead) {
  const std::string file = tmp_ / "Report.PDF";
  write_file(file, "%PDF-1.4 hello");
  struct timespec times[2] = {{0, 0}, {1700000000, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const std::string stamp = format_http_date(1700000000);

  auto get = call("GET", "/api/file", file);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.header("content-type"), "application/pdf");
  EXPECT_EQ(get.header("last-modified"), stamp);
  EXPECT_FALSE(get.has("etag"));

  auto head = call("HEAD", "/api/file", file);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "14");
  EXPECT_EQ(head.header("last-modified"), stamp);
  EXPECT_EQ(head.header("content-type"), "application/pdf");
  auto raw = test::raw_exchange(server_->host(), server_->port(), head_request(file));
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "");  // HEAD: no body

  EXPECT_EQ(call("GET", "/api/file", file, {{"If-Modified-Since", stamp}}).status, 304);
  EXPECT_EQ(
      call("GET", "/api/file", file, {{"If-Modified-Since", format_http_date(1700000000 - 1)}})
          .status,
      200);
  auto pre =
      call("GET", "/api/file", file, {{"If-Unmodified-Since", format_http_date(1700000000 - 1)}});
  EXPECT_EQ(pre.status, 412);
  EXPECT_EQ(pre.body, "");
  EXPECT_FALSE(pre.has("last-modified"));
  EXPECT_EQ(call("GET", "/api/file", file, {{"If-Unmodified-Since", stamp}}).status, 200);
  // An unparseable date is ignored.
  EXPECT_EQ(call("GET", "/api/file", file, {{"If-Modified-Since", "yesterday"}}).status, 200);
  EXPECT_EQ(
      call("GET", "/api/file", file, {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}})
          .status,
      304);
}

TEST_F(FilesServer, DownloadRefusals) {
  fs::create_directory(tmp_ / "dir");
  auto dir = call("GET", "/api/file", tmp_ / "dir");
  EXPECT_EQ(dir.status, 400);
  EXPECT_EQ(dir.body, texts::kNotAFile);
  auto missing = call("GET", "/api/file", tmp_ / "none");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "No such file or directory (os error 2)");
  auto none = call("GET", "/api/file", "");
  EXPECT_EQ(none.status, 404);

  write_file(tmp_ / "target.txt", "linked");
  fs::create_symlink(tmp_ / "target.txt", tmp_ / "link");
  auto link = call("GET", "/api/file", tmp_ / "link");
  EXPECT_EQ(link.status, 200);
  EXPECT_EQ(link.body, "linked");
  EXPECT_EQ(link.header("content-type"), "application/octet-stream");

  ASSERT_EQ(mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
  auto fifo = call("GET", "/api/file", tmp_ / "fifo");  // must not hang waiting for a writer
  EXPECT_EQ(fifo.status, 200);
  EXPECT_EQ(fifo.body, "");
}

TEST_F(FilesServer, DownloadStreamsLargeFile) {
  std::string big(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  write_file(tmp_ / "big", big);
  auto r = call("GET", "/api/file", tmp_ / "big");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == big);
  auto part = call("GET", "/api/file", tmp_ / "big", {{"Range", "bytes=1000000-"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == big.substr(1000000));
}

// ---- upload ----

TEST_F(FilesServer, UploadCreatesFoldersAndReplaces) {
  const std::string target = tmp_ / "a/b/c.txt";
  auto r = call("PUT", "/api/file", target, {}, "hello");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(read_file(target), "hello");
  EXPECT_FALSE(fs::exists(target + ".qor-part"));

  EXPECT_EQ(call("PUT", "/api/file", target, {}, "").status, 201);
  EXPECT_EQ(fs::file_size(target), 0u);

  auto empty = call("PUT", "/api/file", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, texts::kPathRequired);
}

TEST_F(FilesServer, UploadKeepsTheTargetsMode) {
  const struct {
    const char* name;
    unsigned mode;
  } cases[] = {{"private", 0600u}, {"program", 0755u}, {"group", 0640u}};
  for (const auto& [name, mode] : cases) {
    const std::string target = tmp_ / name;
    write_file(target, "old");
    ::chmod(target.c_str(), mode);
    EXPECT_EQ(call("PUT", "/api/file", target, {}, "new").status, 201);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(read_file(target), "new");
  }
  // Special bits stay with the old content.
  const std::string setuid = tmp_ / "setuid";
  write_file(setuid, "old");
  ::chmod(setuid.c_str(), 04755);
  EXPECT_EQ(call("PUT", "/api/file", setuid, {}, "new").status, 201);
  struct stat st {};
  ASSERT_EQ(::stat(setuid.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(FilesServer, UploadOntoFolderKeepsPartFile) {
  fs::create_directory(tmp_ / "dir");
  auto r = call("PUT", "/api/file", tmp_ / "dir", {}, "body");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Is a directory (os error 21)");
  EXPECT_EQ(read_file(tmp_ / "dir.qor-part"), "body");
  EXPECT_TRUE(fs::is_directory(tmp_ / "dir"));
}

TEST_F(FilesServer, UploadParentThatIsAFile) {
  write_file(tmp_ / "f", "x");
  auto r = call("PUT", "/api/file", tmp_ / "f/sub/x.txt", {}, "body");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Not a directory (os error 20)");
}

TEST_F(FilesServer, UploadIntoReadOnlyFolderIsForbidden) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  fs::create_directory(tmp_ / "ro");
  fs::permissions(tmp_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  auto r = call("PUT", "/api/file", tmp_ / "ro/x", {}, "body");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "Permission denied (os error 13)");
}

// Waits until `pred` holds, for at most a few seconds.
template <class P>
bool eventually(P pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// A connection held open across several steps of a test.
struct RawConn {
  int fd = -1;
  explicit RawConn(unsigned port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
  }
  ~RawConn() { ::close(fd); }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;
  void send(const std::string& s) const {
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  std::string read_all() const {
    std::string out;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 30000) > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

TEST_F(FilesServer, UploadKeepsOldContentUntilTheBodyHasArrived) {
  const std::string target = tmp_ / "doc.txt";
  write_file(target, "old");
  const std::string body(200000, 'n');
  RawConn c(server_->port());
  c.send(head("PUT", target, body.size()) + body.substr(0, 100000));
  ASSERT_TRUE(eventually([&] { return fs::exists(target + ".qor-part"); }));
  EXPECT_EQ(call("GET", "/api/file", target).body, "old");
  c.send(body.substr(100000));
  EXPECT_EQ(test::parse_reply(c.read_all()).status, 201);
  EXPECT_TRUE(read_file(target) == body);
}

TEST_F(FilesServer, UploadIsNotBoundByTheBufferedBodyLimit) {
  const std::string target = tmp_ / "large.bin";
  const std::size_t chunk = 1 << 20;
  const std::size_t chunks = 201;  // past 209,715,200 bytes
  RawConn c(server_->port());
  c.send(head("PUT", target, chunk * chunks));
  const std::string zeros(chunk, '\0');
  for (std::size_t i = 0; i < chunks; ++i) c.send(zeros);
  EXPECT_EQ(test::parse_reply(c.read_all()).status, 201);
  EXPECT_EQ(fs::file_size(target), chunk * chunks);
}

TEST_F(FilesServer, CutOffUploadLeavesTargetAndNoPartFile) {
  const std::string target = tmp_ / "doc.txt";
  write_file(target, "old");
  {
    RawConn c(server_->port());
    c.send(head("PUT", target, 1000000) + std::string(300000, 'x'));
    ASSERT_TRUE(eventually([&] { return fs::exists(target + ".qor-part"); }));
  }
  EXPECT_TRUE(eventually([&] { return !fs::exists(target + ".qor-part"); }));
  EXPECT_EQ(read_file(target), "old");
}

TEST_F(FilesServer, ConcurrentUploadsOfOneTargetDoNotMix) {
  const std::string target = tmp_ / "same.bin";
  const std::string a(400000, 'a');
  const std::string b(400000, 'b');
  RawConn first(server_->port());
  first.send(head("PUT", target, a.size()) + a.substr(0, 200000));
  ASSERT_TRUE(eventually([&] { return fs::exists(target + ".qor-part"); }));
  RawConn second(server_->port());
  second.send(head("PUT", target, b.size()) + b);  // whole body: waits for the first
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  first.send(a.substr(200000));
  EXPECT_EQ(test::parse_reply(first.read_all()).status, 201);
  EXPECT_EQ(test::parse_reply(second.read_all()).status, 201);
  const std::string got = read_file(target);
  EXPECT_TRUE(got == b) << "size " << got.size();
}

// SIGTERM while uploads are under way, one of them waiting for the other's target: the server
// still ends with 0 (stop() checks), which is what lets a sanitizer build report at exit.
TEST(FilesStop, StopsCleanlyWithUploadsUnderWay) {
  test::TempDir tmp;
  test::ServerProcess server;
  const std::string target = tmp / "t.bin";
  const std::string head = "PUT /api/file?path=" + encode(target) +
                           " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + server.token() +
                           "\r\nContent-Length: 100000\r\n\r\n";
  RawConn first(server.port());
  first.send(head + std::string(5000, 'a'));
  ASSERT_TRUE(eventually([&] { return fs::exists(target + ".qor-part"); }));
  RawConn second(server.port());
  second.send(head + std::string(5000, 'b'));
  RawConn half(server.port());
  half.send("GET /api/info HTTP/1.1\r\nHost: x\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.stop();
  EXPECT_FALSE(fs::exists(target));
}

// ---- paths with a NUL byte ----

TEST_F(FilesServer, PathsWithANulByteAreRefusedBeforeTheDisk) {
  const std::string nul("\0", 1);
  write_file(tmp_ / "f", "f");
  write_file(tmp_ / "victim", "old");
  write_file(tmp_ / "victim2", "keep");
  fs::create_directory(tmp_ / "dir");
  auto post = [&](const std::string& route, const nlohmann::json& body) {
    HttpCall c;
    c.method = "POST";
    c.target = route;
    c.headers = {{"Content-Type", "application/json"}};
    c.body = body.dump();
    c.bearer = server_->token();
    return test::http_call(server_->host(), server_->port(), c);
  };
  const HttpReply replies[] = {
      call("GET", "/api/file", tmp_ / "f" + nul + ".txt"),
      call("HEAD", "/api/file", tmp_ / "f" + nul + ".txt"),
      call("DELETE", "/api/file", tmp_ / "victim2" + nul + ".bak"),
      call("PUT", "/api/file", tmp_ / "victim" + nul, {}, "new"),
      call("GET", "/api/list", tmp_ / "dir" + nul + "x"),
      call("POST", "/api/mkdir", tmp_ / "made" + nul + "x"),
      copy(tmp_ / "f" + nul, tmp_ / "dir"),
      copy(tmp_ / "f", tmp_ / "dir" + nul),
      post("/api/pull", {{"peer", "http://127.0.0.1:1"},
                         {"token", "t"},
                         {"remote_path", "/x"},
                         {"is_dir", false},
                         {"local_dir", tmp_ / "dir" + nul}}),
      post("/api/push", {{"peer", "http://127.0.0.1:1"},
                         {"token", "t"},
                         {"local_path", tmp_ / "f" + nul},
                         {"remote_dir", "/x"}}),
  };
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 400);
    if (!r.body.empty()) {
      EXPECT_EQ(r.body, "경로에 NUL 문자를 쓸 수 없습니다");
    }
  }
  EXPECT_EQ(read_file(tmp_ / "victim"), "old");
  EXPECT_EQ(read_file(tmp_ / "victim2"), "keep");
  EXPECT_FALSE(fs::exists(tmp_ / "made"));
  EXPECT_FALSE(fs::exists(tmp_ / "victim.qor-part"));
  EXPECT_TRUE(fs::is_empty(tmp_ / "dir"));
}

// ---- delete and new folder ----

TEST_F(FilesServer, DeleteFilesTreesAndLinks) {
  fs::create_directories(tmp_ / "tree/sub/deeper");
  write_file(tmp_ / "tree/sub/deeper/f", "1");
  write_file(tmp_ / "tree/ro.txt", "2");
  fs::permissions(tmp_ / "tree/ro.txt", fs::perms::owner_read);
  fs::create_directories(tmp_ / "outside");
  write_file(tmp_ / "outside/keep", "k");
  fs::create_directory_symlink(tmp_ / "outside", tmp_ / "tree/link");
  EXPECT_EQ(call("DELETE", "/api/file", tmp_ / "tree").status, 204);
  EXPECT_FALSE(fs::exists(tmp_ / "tree"));
  EXPECT_EQ(read_file(tmp_ / "outside/keep"), "k");

  fs::create_directory_symlink(tmp_ / "outside", tmp_ / "dirlink");
  EXPECT_EQ(call("DELETE", "/api/file", tmp_.path() + "/dirlink/").status, 204);
  EXPECT_FALSE(fs::is_symlink(tmp_ / "dirlink"));
  EXPECT_EQ(read_file(tmp_ / "outside/keep"), "k");

  fs::create_symlink(tmp_ / "outside/keep", tmp_ / "filelink");
  EXPECT_EQ(call("DELETE", "/api/file", tmp_ / "filelink").status, 204);
  EXPECT_FALSE(fs::is_symlink(tmp_ / "filelink"));
  EXPECT_EQ(read_file(tmp_ / "outside/keep"), "k");

  write_file(tmp_ / "ro", "r");
  fs::permissions(tmp_ / "ro", fs::perms::owner_read);
  EXPECT_EQ(call("DELETE", "/api/file", tmp_ / "ro").status, 204);
  EXPECT_FALSE(fs::exists(tmp_ / "ro"));

  fs::create_symlink(tmp_ / "gone", tmp_ / "broken");
  for (const std::string& p : {tmp_ / "broken", tmp_ / "missing"}) {
    auto r = call("DELETE", "/api/file", p);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, texts::kTargetMissing);
  }
  EXPECT_TRUE(fs::is_symlink(tmp_ / "broken"));
  auto none = call("DELETE", "/api/file", "");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, texts::kPathRequired);
}

TEST_F(FilesServer, MakeDir) {
  EXPECT_EQ(call("POST", "/api/mkdir", tmp_ / "a/b/c").status, 201);
  EXPECT_TRUE(fs::is_directory(tmp_ / "a/b/c"));
  EXPECT_EQ(call("POST", "/api/mkdir", tmp_ / "a/b/c").status, 201);
  write_file(tmp_ / "file", "x");
  auto clash = call("POST", "/api/mkdir", tmp_ / "file");
  EXPECT_EQ(clash.status, 500);
  EXPECT_EQ(clash.body, "File exists (os error 17)");
  EXPECT_EQ(call("POST", "/api/mkdir", tmp_ / "file/under").status, 500);
  auto none = call("POST", "/api/mkdir", "");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, texts::kPathRequired);
}

// ---- copy ----

TEST_F(FilesServer, CopyTreeCountsFilesAndBytes) {
  fs::create_directories(tmp_ / "src/empty");
  fs::create_directories(tmp_ / "src/sub");
  write_file(tmp_ / "src/three", "abc");
  write_file(tmp_ / "src/sub/five", "abcde");
  fs::permissions(tmp_ / "src/three", fs::perms::owner_read | fs::perms::owner_write);
  struct timespec times[2] = {{0, 0}, {1600000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (tmp_ / "src/three").c_str(), times, 0), 0);

  auto r = copy(tmp_ / "src", tmp_ / "new/dst");  // the destination folder is made
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"files":2,"bytes":8})");
  EXPECT_TRUE(fs::is_directory(tmp_ / "new/dst/src/empty"));
  EXPECT_EQ(read_file(tmp_ / "new/dst/src/sub/five"), "abcde");
  struct stat st {};
  ASSERT_EQ(stat((tmp_ / "new/dst/src/three").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
}

TEST_F(FilesServer, CopyMergesAndReplaces) {
  fs::create_directories(tmp_ / "src");
  write_file(tmp_ / "src/same", "new");
  write_file(tmp_ / "src/added", "+");
  fs::create_directories(tmp_ / "dst/src");
  write_file(tmp_ / "dst/src/same", "old content");
  write_file(tmp_ / "dst/src/other", "stays");
  fs::create_symlink(tmp_ / "src/same", tmp_ / "src/link");
  auto r = copy(tmp_ / "src", tmp_ / "dst");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"files":3,"bytes":7})");
  EXPECT_EQ(read_file(tmp_ / "dst/src/same"), "new");
  EXPECT_EQ(read_file(tmp_ / "dst/src/other"), "stays");
  EXPECT_FALSE(fs::is_symlink(tmp_ / "dst/src/link"));  // a link arrives as a file
  EXPECT_EQ(read_file(tmp_ / "dst/src/link"), "new");

  auto file = copy(tmp_ / "src/same", tmp_ / "dst");
  EXPECT_EQ(file.body, R"({"files":1,"bytes":3})");
}

TEST_F(FilesServer, CopyRefusalsAndFailures) {
  fs::create_directories(tmp_ / "data/sub");
  write_file(tmp_ / "data/a.txt", "a");
  for (const auto& [src, dst] :
       std::vector<std::pair<std::string, std::string>>{{tmp_ / "data", tmp_ / "data"},
                                                        {tmp_ / "data", tmp_ / "data/sub"},
                                                        {tmp_ / "data/a.txt", tmp_ / "data"},
                                                        {"", tmp_.path()},
                                                        {"/" + tmp_ / "data", tmp_ / "data/sub"}}) {
    auto r = copy(src, dst);
    EXPECT_EQ(r.status, 400) << src << " -> " << dst;
    EXPECT_EQ(r.body, texts::kCopyIntoItself);
  }
  EXPECT_EQ(copy(tmp_ / "data", tmp_ / "database").status, 200);
  EXPECT_TRUE(fs::exists(tmp_ / "database/data/a.txt"));

  auto lost = copy(tmp_ / "data/a.txt", tmp_ / "nowhere");
  EXPECT_EQ(lost.status, 404);
  EXPECT_FALSE(fs::exists(tmp_ / "nowhere"));
  EXPECT_EQ(copy(tmp_ / "absent", tmp_ / "data").status, 404);

  // The destination reached through a link is the source itself: nothing may be truncated.
  fs::create_directory_symlink(tmp_ / "data", tmp_ / "alias");
  auto self = copy(tmp_ / "data/a.txt", tmp_ / "alias");
  EXPECT_EQ(self.status, 500);
  EXPECT_EQ(read_file(tmp_ / "data/a.txt"), "a");
}

TEST_F(FilesServer, CopyOfLoopingTreeCopiesOnce) {
  fs::create_directories(tmp_ / "loop/inner");
  write_file(tmp_ / "loop/inner/f", "1234");
  fs::create_directory_symlink(tmp_ / "loop", tmp_ / "loop/inner/back");
  auto r = copy(tmp_ / "loop", tmp_ / "out");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"files":1,"bytes":4})");
  EXPECT_EQ(read_file(tmp_ / "out/loop/inner/f"), "1234");
  EXPECT_FALSE(fs::exists(tmp_ / "out/loop/inner/back"));
}

TEST_F(FilesServer, CopyIntoItselfThroughALinkEnds) {
  fs::create_directories(tmp_ / "data");
  write_file(tmp_ / "data/f", "xy");
  fs::create_directory_symlink(tmp_ / "data", tmp_ / "alias");
  // The name test cannot see that alias/data lies inside data.
  auto r = copy(tmp_ / "data", tmp_ / "alias");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"files":1,"bytes":2})");
  EXPECT_EQ(read_file(tmp_ / "data/data/f"), "xy");
  EXPECT_FALSE(fs::exists(tmp_ / "data/data/data"));
}

}  // namespace
}  // namespace qor::files
