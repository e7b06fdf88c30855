#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "files/peer_texts.hpp"
#include "platform/http_texts.hpp"
#include "support/os_texts.hpp"
#include "support/raw_server.hpp"
#include "support/server_process.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::http_answer;
using test::HttpReply;
using test::RawConn;
using test::RawRequest;
using test::RawServer;
using test::ServerProcess;
using test::TempDir;

const std::string kTokA = "token-of-a-0123456789";
const std::string kTokB = "token-of-b-0123456789";
const std::string kBadName(files::peer_texts::kBadName);

void write_file(const std::string& path, const std::string& content) {
  fs::create_directories(fs::u8path(path).parent_path());
  std::ofstream(fs::u8path(path), std::ios::binary) << content;
}

std::string read_file(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every file and folder below `root` with its content ("/" for folders).
std::map<std::string, std::string> tree_of(const std::string& root) {
  std::map<std::string, std::string> out;
  auto base = fs::u8path(root);
  for (const auto& e : fs::recursive_directory_iterator(base)) {
    auto rel = fs::relative(e.path(), base).generic_u8string();
    auto full = e.path().u8string();
    out[std::string(rel.begin(), rel.end())] =
        e.is_directory() ? "/" : read_file(std::string(full.begin(), full.end()));
  }
  return out;
}

ServerProcess::Options server_at(const std::string& host, const std::string& token) {
  ServerProcess::Options o;
  o.host = host;
  o.token = token;
  return o;
}

class Peers : public ::testing::Test {
 protected:
  TempDir dir;
  ServerProcess a{server_at("127.0.0.1", kTokA)};
  ServerProcess b{server_at("127.0.0.2", kTokB)};

  HttpReply post(const std::string& route, const json& body) {
    return test::http_call(
        a.host(), a.port(),
        test::HttpCall{"POST", route, {{"Content-Type", "application/json"}}, body.dump(), kTokA});
  }
  HttpReply pull(const std::string& peer, const std::string& token, const std::string& remote,
                 bool is_dir, const std::string& local_dir) {
    return post("/api/pull", {{"peer", peer},
                              {"token", token},
                              {"remote_path", remote},
                              {"is_dir", is_dir},
                              {"local_dir", local_dir}});
  }
  HttpReply push(const std::string& peer, const std::string& token, const std::string& local,
                 const std::string& remote_dir) {
    return post(
        "/api/push",
        {{"peer", peer}, {"token", token}, {"local_path", local}, {"remote_dir", remote_dir}});
  }
  static json stats(std::uint64_t files, std::uint64_t bytes) {
    return {{"files", files}, {"bytes", bytes}};
  }
};

TEST_F(Peers, BasesAreReadAsAddresses) {
  write_file(dir / "src.txt", "s");
  const std::string port = std::to_string(b.port());
  for (const std::string& base : {" http://127.0.0.2:" + port, "http://127.0.0.2:" + port + "\\",
                                  "http://127.0.0.2:" + port.substr(0, 1) + "\t" + port.substr(1),
                                  "http:127.0.0.2:" + port}) {
    auto r = push(base, kTokB, dir / "src.txt", dir / "onb");
    EXPECT_EQ(r.status, 200) << base << ": " << r.body;
    r = pull(base, kTokB, dir / "onb/src.txt", false, dir / "back");
    EXPECT_EQ(r.status, 200) << base << ": " << r.body;
    EXPECT_EQ(read_file(dir / "back/src.txt"), "s");
  }
}

TEST_F(Peers, PushAndPullATree) {
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  write_file(dir / "src/b.txt", "bee");
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "src/empty", "");
  write_file(dir / "src/sub/deep/x.bin", big);
  fs::create_directories(dir / "src/void");
  auto want = tree_of(dir / "src");

  auto r = push(b.base_url(), kTokB, dir / "src", dir / "onb");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(json::parse(r.body), stats(4, 4 + big.size()));
  EXPECT_EQ(tree_of(dir / "onb/src"), want);

  r = pull(b.base_url() + "/", kTokB, dir / "onb/src", true, dir / "back");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body), stats(4, 4 + big.size()));
  EXPECT_EQ(tree_of(dir / "back/src"), want);

  // A single file, and an empty one, each way; a pulled file replaces what was there.
  write_file(dir / "one.txt", "hello");
  r = push(b.base_url(), kTokB, dir / "one.txt", dir / "in");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body), stats(1, 5));
  EXPECT_EQ(read_file(dir / "in/one.txt"), "hello");

  write_file(dir / "here/one.txt", "old and longer");
  r = pull(b.base_url(), kTokB, dir / "in/one.txt", false, dir / "here");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body), stats(1, 5));
  EXPECT_EQ(read_file(dir / "here/one.txt"), "hello");

  r = pull(b.base_url(), kTokB, dir / "src/empty", false, dir / "fresh/deeper");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body), stats(1, 0));
  EXPECT_TRUE(fs::is_regular_file(dir / "fresh/deeper/empty"));
  EXPECT_FALSE(fs::exists(dir / "fresh/deeper/empty.qor-part"));
}

TEST_F(Peers, FailuresEndTheTransfer) {
  write_file(dir / "remote/file.txt", "x");
  using test::os_error_text;
  using ::testing::Eq;
  using ::testing::StartsWith;
  struct Case {
    std::string name;
    HttpReply reply;
    ::testing::Matcher<std::string> body;
  };
  const std::string refused = "http://127.0.0.2:1";
  fs::create_directories(fs::u8path(dir / "l10/file.txt"));
  write_file(dir / "l11", "a file where the folder should be");
  std::vector<Case> cases = {
      {"wrong token, pull", pull(b.base_url(), "wrong", dir / "remote/file.txt", false, dir / "l1"),
       Eq("상대 기기 응답 401 Unauthorized: 토큰이 올바르지 않습니다")},
      {"empty token, push", push(b.base_url(), "", dir / "remote/file.txt", dir / "r1"),
       Eq("상대 기기 응답 401 Unauthorized: 토큰이 올바르지 않습니다")},
      {"folder pulled as a file", pull(b.base_url(), kTokB, dir / "remote", false, dir / "l2"),
       Eq("상대 기기 응답 400 Bad Request: 파일이 아닙니다")},
      {"missing remote file", pull(b.base_url(), kTokB, dir / "remote/none", false, dir / "l3"),
       os_error_text("상대 기기 응답 404 Not Found: ", test::kNoSuchFile)},
      {"file pulled as a folder",
       pull(b.base_url(), kTokB, dir / "remote/file.txt", true, dir / "l4"),
#ifdef _WIN32
       // Windows calls it "the directory name is invalid" (267), Wine "invalid name" (123),
       // which the peer answers with other statuses.
       StartsWith("상대 기기 응답 ")},
#else
       StartsWith("상대 기기 응답 500 Internal Server Error: ")},
#endif
      {"nothing listens", pull(refused, kTokB, "/x", false, dir / "l5"),
       // WinHTTP reports a refused connection as its own "cannot connect" code.
       os_error_text("error sending request for url (http://127.0.0.2:1/api/file?path=%2Fx) -> "
                     "client error (Connect) -> tcp connect error -> ",
                     {"Connection refused", 111, 12029})},
      {"nothing listens, push", push(refused, kTokB, dir / "remote", dir / "r2"),
       StartsWith("error sending request for url (http://127.0.0.2:1/api/mkdir?path=")},
      {"no scheme", pull("127.0.0.2:" + std::to_string(b.port()), kTokB, "/x", false, dir / "l6"),
       StartsWith("builder error")},
      {"missing local path", push(b.base_url(), kTokB, dir / "nowhere", dir / "r3"),
       os_error_text("", test::kNoSuchFile)},
      {"pulled item named ..", pull(b.base_url(), kTokB, dir / "remote/..", true, dir / "l7"),
       Eq(kBadName + "..")},
      {"pulled item named with a colon", pull(b.base_url(), kTokB, "/x/a:b", false, dir / "l8"),
       Eq(kBadName + "a:b")},
  // The roots listing names "/" (the drives, "C:\\" first, on Windows): the empty root folder
  // stays, nothing is fetched.
#ifdef _WIN32
      {"the drive list", pull(b.base_url(), kTokB, "", true, dir / "l9"), Eq(kBadName + "C:\\")},
#else
      {"the drive list", pull(b.base_url(), kTokB, "", true, dir / "l9"), Eq(kBadName + "/")},
#endif
      // The rename onto a folder fails; the part file holds the whole body and stays.
      {"target is a folder", pull(b.base_url(), kTokB, dir / "remote/file.txt", false, dir / "l10"),
       os_error_text("", test::kIsAFolder)},
      // The folder of the target cannot be made: that is the error, not the failed create.
      {"local folder is a file",
       pull(b.base_url(), kTokB, dir / "remote/file.txt", false, dir / "l11"),
       os_error_text("", test::kExists)},
  };
  auto status_of = [](const std::string& name) {
    if (name == "missing local path") return 404;
#ifdef _WIN32
    // Windows refuses a rename onto a folder as access denied.
    if (name == "target is a folder") return 403;
#endif
    if (name == "target is a folder" || name == "local folder is a file") return 500;
    return 502;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.status, status_of(c.name)) << c.name;
    EXPECT_EQ(c.reply.header("content-type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_THAT(c.reply.body, c.body) << c.name;
  }
  for (const char* untouched : {"l1", "l2", "l3", "l5", "l6", "l7", "l8", "r1", "r2", "r3"}) {
    EXPECT_FALSE(fs::exists(fs::u8path(dir / untouched))) << untouched;
  }
  EXPECT_TRUE(fs::is_directory(dir / "l4/file.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "l9/root"));
  EXPECT_TRUE(fs::is_empty(dir / "l9/root"));
  EXPECT_EQ(read_file(dir / "l10/file.txt.qor-part"), "x");
}

// A peer that stops in the middle of a file leaves the old target as it was: the bytes went to
// the part file, which is removed when the transfer fails.
TEST_F(Peers, StalledThenDeadPeerLeavesTheOldFile) {
  std::atomic<bool> release{false};
  RawServer peer([&](RawConn& c) {
    RawRequest r;
    if (!c.read_request(r)) return;
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n");
    c.send(std::string(1000000, 'n'));
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  write_file(dir / "t/f.bin", "old content");
  HttpReply reply;
  std::thread puller([&] { reply = pull(peer.base_url(), "t", "/f.bin", false, dir / "t"); });

  const std::string part = dir / "t/f.bin.qor-part";
  for (int i = 0; i < 500 && !(fs::exists(part) && fs::file_size(part) >= 1000000); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(fs::exists(part) ? fs::file_size(part) : 0, 1000000u);
  EXPECT_EQ(read_file(dir / "t/f.bin"), "old content");
  release = true;
  puller.join();

  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body.rfind("request or response body error for url (" + peer.base_url() +
                                 "/api/file?path=%2Ff.bin) -> ",
                             0),
            0u)
      << reply.body;
  EXPECT_EQ(read_file(dir / "t/f.bin"), "old content");
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(Peers, BadListingsFromThePeer) {
  auto entry = [](const std::string& name, bool is_dir) {
    return json{
        {"name", name}, {"path", "/r/" + name}, {"is_dir", is_dir}, {"size", 1}, {"modified", 0}};
  };
  auto listing = [](std::vector<json> entries) {
    return json{{"path", "/r"}, {"entries", entries}}.dump();
  };
  struct Case {
    std::string answer;  // the raw answer to the listing of /r
    std::string prefix;
  };
  std::string decode = std::string(platform::http_texts::kDecode) + " -> ";
  std::vector<Case> cases = {
      {http_answer(200, "OK", "<html>not json</html>"),
       decode + "expected value at line 1 column 1"},
      {http_answer(200, "OK", R"({"path":"/r","entries":{}})"), decode + "invalid type: map"},
      {http_answer(200, "OK", R"({"path":"/r","entries":[{"name":"a"}]})"),
       decode + "missing field"},
      {http_answer(200, "OK", listing({}) + "x"), decode + "trailing characters"},
      {http_answer(200, "OK", listing({entry("ok.txt", false), entry("..", true)})),
       kBadName + ".."},
      {http_answer(200, "OK", listing({entry("ok.txt", false), entry("a/b", false)})),
       kBadName + "a/b"},
      {http_answer(200, "OK", listing({entry("ok.txt", false), entry("C:", true)})),
       kBadName + "C:"},
      {http_answer(200, "OK", listing({entry("ok.txt", false), entry("", false)})), kBadName},
      {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"path\":",
       "request or response body error"},
      {"garbage\r\n\r\n", "error sending request for url ("},
      {"", "error sending request for url ("},
  };
  std::atomic<std::size_t> current{0};
  RawServer peer([&](RawConn& c) {
    RawRequest r;
    while (c.read_request(r)) {
      if (r.target == "/api/file?path=%2Fr%2Fok.txt") {
        c.send(http_answer(200, "OK", "k"));
      } else if (r.target == "/api/list?path=%2Fr") {
        const auto& answer = cases[current].answer;
        if (answer.empty()) return;  // gone without a word
        c.send(answer);
        if (answer.find("{\"path\":", answer.size() - 8) != std::string::npos) return;  // cut off
      } else {
        c.send(http_answer(404, "Not Found", ""));
      }
    }
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    current = i;
    std::string local = dir / ("case" + std::to_string(i));
    auto reply = pull(peer.base_url(), "t", "/r", true, local);
    EXPECT_EQ(reply.status, 502) << i;
    EXPECT_EQ(reply.body.rfind(cases[i].prefix, 0), 0u) << i << ": " << reply.body;
    EXPECT_TRUE(fs::is_directory(local + "/r")) << i;
    bool named_after_ok = cases[i].prefix.rfind(kBadName, 0) == 0;
    EXPECT_EQ(fs::exists(local + "/r/ok.txt"), named_after_ok) << i;
    for (const auto& e : fs::recursive_directory_iterator(local)) {
      EXPECT_TRUE(e.path().filename() == "r" || e.path().filename() == "ok.txt") << e.path();
    }
  }
}

// A peer that lists one name twice gets that file fetched twice into one target; the run that
// holds both does not wait on itself for the target's lock.
TEST_F(Peers, ListingNamingAFileTwice) {
  const std::string twice = json{
      {"path", "/r"},
      {"entries",
       {{{"name", "a.txt"}, {"path", "/r/a.txt"}, {"is_dir", false}, {"size", 1}, {"modified", 0}},
        {{"name", "a.txt"},
         {"path", "/r/a.txt"},
         {"is_dir", false},
         {"size", 1},
         {"modified", 0}}}}}.dump();
  RawServer peer([&](RawConn& c) {
    RawRequest r;
    while (c.read_request(r)) {
      c.send(r.target == "/api/list?path=%2Fr" ? http_answer(200, "OK", twice)
                                               : http_answer(200, "OK", "k"));
    }
  });
  auto reply = pull(peer.base_url(), "t", "/r", true, dir / "l");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body), stats(2, 2));
  EXPECT_EQ(read_file(dir / "l/r/a.txt"), "k");
}

// A caller that goes away while a pull or a push runs stops it: the peer is asked for nothing
// after the step under way when the caller left.
TEST_F(Peers, CallerGoneStopsTheWalk) {
  constexpr int kFiles = 40;
  json rows = json::array();
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "f" + std::to_string(100 + i);
    rows.push_back(
        {{"name", name}, {"path", "/r/" + name}, {"is_dir", false}, {"size", 1}, {"modified", 0}});
    write_file(dir / ("src/" + name), "p");
  }
  const std::string listing = json{{"path", "/r"}, {"entries", rows}}.dump();

  std::mutex mu;
  std::condition_variable cv;
  int files_asked = 0;
  bool caller_left = false;
  bool peer_done = false;
  RawServer peer([&](RawConn& c) {
    RawRequest r;
    while (c.read_request(r)) {
      if (r.target.rfind("/api/list", 0) == 0) {
        c.send(http_answer(200, "OK", listing));
        continue;
      }
      if (r.target.rfind("/api/mkdir", 0) == 0) {
        c.send(http_answer(201, "Created", ""));
        continue;
      }
      std::unique_lock lock(mu);
      if (++files_asked == 3) {
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return caller_left; });
        lock.unlock();
        // The client's end has to reach the server before it is looked for.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      c.send(r.method == "PUT" ? http_answer(201, "Created", "") : http_answer(200, "OK", "p"));
    }
    std::lock_guard lock(mu);
    peer_done = true;
    cv.notify_all();
  });

  struct Case {
    const char* route;
    json body;
  };
  const Case cases[] = {
      {"/api/pull",
       {{"peer", peer.base_url()},
        {"token", "t"},
        {"remote_path", "/r"},
        {"is_dir", true},
        {"local_dir", dir / "in"}}},
      {"/api/push",
       {{"peer", peer.base_url()},
        {"token", "t"},
        {"local_path", dir / "src"},
        {"remote_dir", "/out"}}},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      files_asked = 0;
      caller_left = false;
      peer_done = false;
    }
    boost::asio::io_context ioc;
    test::tcp::socket caller(ioc);
    ASSERT_TRUE(test::connect_to(caller, a.host(), a.port()));
    const std::string body = c.body.dump();
    ASSERT_TRUE(test::send_all(caller, std::string("POST ") + c.route +
                                           " HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer " +
                                           kTokA +
                                           "\r\nContent-Type: application/json\r\n"
                                           "Content-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body));
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return files_asked >= 3; }))
        << c.route;
    caller.close();
    caller_left = true;
    cv.notify_all();
    // The walk ends at its next file: the peer sees its connection close, or (from a client that
    // keeps connections for reuse) simply no further file asked for.
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return peer_done || files_asked > 4; });
    EXPECT_LE(files_asked, 4) << c.route;
  }
}

// What the peer sees of a push: a folder made before anything inside it, folders before files,
// one connection, and each file as a PUT with its length announced and no type.
TEST_F(Peers, PushOnTheWire) {
  std::mutex mu;
  std::vector<std::string> seen;
  std::vector<RawRequest> puts;
  RawServer peer([&](RawConn& c) {
    RawRequest r;
    while (c.read_request(r)) {
      {
        std::lock_guard lock(mu);
        seen.push_back(r.method + " " + r.target);
        if (r.method == "PUT") puts.push_back(r);
      }
      c.send(http_answer(201, "Created", ""));
    }
  });
  write_file(dir / "src/zfile", "zz");
  write_file(dir / "src/afolder/inner.txt", "in");
  fs::create_directories(dir / "src/bfolder");

  auto reply = push(peer.base_url(), "peer-token", dir / "src", "D:\\in");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body), stats(2, 4));
  EXPECT_EQ(peer.connections(), 1);
  const std::string root = "D%3A%5Cin%5Csrc";
  std::vector<std::string> want = {
      "POST /api/mkdir?path=" + root,
      "POST /api/mkdir?path=" + root + "%5Cafolder",
      "PUT /api/file?path=" + root + "%5Cafolder%5Cinner.txt",
      "POST /api/mkdir?path=" + root + "%5Cbfolder",
      "PUT /api/file?path=" + root + "%5Czfile",
  };
  EXPECT_EQ(seen, want);
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].body, "in");
  EXPECT_EQ(puts[0].header("content-length"), "2");
  EXPECT_EQ(puts[0].header("authorization"), "Bearer peer-token");
  EXPECT_FALSE(puts[0].has("content-type"));
  EXPECT_FALSE(puts[0].has("transfer-encoding"));
  EXPECT_FALSE(puts[0].has("expect"));

  seen.clear();
  reply = push(peer.base_url(), "peer-token", dir / "src/zfile", "/sdcard/Download/");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(seen, std::vector<std::string>{"PUT /api/file?path=%2Fsdcard%2FDownload%2Fzfile"});
}

// A peer that goes away in the middle of an upload ends the push with the client's 502.
TEST_F(Peers, PeerGoneMidUpload) {
  RawServer peer([](RawConn& c) {
    RawRequest r;
    if (c.read_head(r)) c.drain(1 << 20);
    c.reset();
  });
  write_file(dir / "big.bin", std::string(8 << 20, 'x'));
  auto reply = push(peer.base_url(), "t", dir / "big.bin", "/r");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body.rfind("error sending request for url (" + peer.base_url() +
                                 "/api/file?path=%2Fr%2Fbig.bin) -> ",
                             0),
            0u)
      << reply.body;
  EXPECT_NE(reply.body.find("(os error "), std::string::npos) << reply.body;
}

// A file far larger than any buffer goes out from the disk: the pushing server's memory stays
// small whatever the file's size.
TEST_F(Peers, LargePushKeepsMemoryBounded) {
  const std::uint64_t size = 1ull << 30;
  {
    // One byte at the end: a sparse file on either system (mingw's resize_file stops at 2 GiB
    // minus one and fails beyond a 32-bit size under Wine).
    std::ofstream big(fs::u8path(dir / "big.bin"), std::ios::binary);
    big.seekp(static_cast<std::streamoff>(size - 1));
    big.put('\0');
  }
  std::atomic<std::uint64_t> received{0};
  RawServer peer([&](RawConn& c) {
    RawRequest r;
    while (c.read_head(r)) {
      if (r.method == "PUT") received += c.drain(std::stoull(r.header("content-length")));
      c.send(http_answer(201, "Created", ""));
    }
  });
  long before = test::peak_memory_kib(a.pid());
  auto reply = push(peer.base_url(), "t", dir / "big.bin", "/r");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body), stats(1, size));
  EXPECT_EQ(received.load(), size);
  long after = test::peak_memory_kib(a.pid());
  EXPECT_LT(after - before, 64 * 1024)
      << "peak memory grew from " << before << " to " << after << " KiB";
}

// A link back to an ancestor inside a pushed tree is not walked again; other links are followed.
TEST_F(Peers, LoopingFolderLinkIsPushedOnce) {
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "src/sub/b.txt", "b");
  write_file(dir / "elsewhere/c.txt", "c");
  std::error_code ec;
  fs::create_directory_symlink(fs::u8path(dir / "src"), fs::u8path(dir / "src/sub/back"), ec);
  if (ec) GTEST_SKIP() << "this account may not make folder links: " << ec.message();
  fs::create_directory_symlink(fs::u8path(dir / "elsewhere"), fs::u8path(dir / "src/side"));

  auto reply = push(b.base_url(), kTokB, dir / "src", dir / "onb");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body), stats(3, 3));
  std::map<std::string, std::string> want = {
      {"a.txt", "a"}, {"side", "/"}, {"side/c.txt", "c"}, {"sub", "/"}, {"sub/b.txt", "b"}};
  EXPECT_EQ(tree_of(dir / "onb/src"), want);
}

}  // namespace
}  // namespace qor
