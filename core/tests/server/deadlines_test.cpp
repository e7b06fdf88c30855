// Connections that would hold the server's descriptors for ever: idle ones, heads that never
// end, bodies that stall, and more connections than descriptors. The limits are shortened
// through the environment.

#include <gtest/gtest.h>

#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "support/net.hpp"
#include "support/server_process.hpp"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A client connection held across the steps of a test.
class Client {
 public:
  explicit Client(unsigned port) {
    if (!connect_to(sock_, "127.0.0.1", port)) ADD_FAILURE() << "connect";
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool send(const std::string& s) { return send_all(sock_, s); }
  // What the server sends until it closes, or nothing more comes for `quiet`.
  std::string read(std::chrono::milliseconds quiet = 10s) {
    char buf[65536];
    for (;;) {
      auto r = run_step(
          sock_, [&](auto handler) { sock_.async_read_some(asio::buffer(buf), handler); }, quiet);
      if (!r.done) break;
      if (r.ec || r.bytes == 0) {
        closed_ = true;
        break;
      }
      got_.append(buf, r.bytes);
    }
    return got_;
  }
  // Ends this side's sending, as a client does that closes; reading stays open.
  void finish_sending() {
    boost::system::error_code ignored;
    sock_.shutdown(tcp::socket::shutdown_send, ignored);
  }
  // Whether the server closed the connection within `limit`.
  bool closed_within(std::chrono::milliseconds limit) {
    read(limit);
    return closed_;
  }

 private:
  asio::io_context ioc_{1};
  tcp::socket sock_{ioc_};
  bool closed_ = false;
  std::string got_;
};

std::string info_request(const ServerProcess& s, bool close = false) {
  return "GET /api/info HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + s.token() + "\r\n" +
         (close ? "Connection: close\r\n" : "") + "\r\n";
}

ServerProcess::Options with_env(std::vector<std::pair<std::string, std::string>> env) {
  ServerProcess::Options o;
  o.env = std::move(env);
  return o;
}

TEST(Deadlines, IdleConnectionsAreClosed) {
  ServerProcess server(with_env({{"QOR_IDLE_TIMEOUT_MS", "300"}}));
  Client silent(server.port());
  Client served(server.port());
  ASSERT_TRUE(served.send(info_request(server)));
  EXPECT_TRUE(silent.closed_within(5s));
  EXPECT_TRUE(served.closed_within(5s));
  EXPECT_EQ(parse_reply(served.read()).status, 200) << "the answer came before the close";
}

// With the default limits (minutes) a connection that its client has closed must not wait for
// them: the server closes its side as soon as it sees the end.
TEST(Deadlines, AConnectionItsClientEndedClosesAtOnce) {
  ServerProcess server;
  Client silent(server.port());
  Client served(server.port());
  ASSERT_TRUE(served.send(info_request(server)));
  EXPECT_EQ(parse_reply(served.read(2s)).status, 200);
  silent.finish_sending();
  served.finish_sending();
  EXPECT_TRUE(silent.closed_within(10s)) << "before any request";
  EXPECT_TRUE(served.closed_within(10s)) << "after a request";
}

TEST(Deadlines, AHeadHasItsTimeFromItsFirstByte) {
  ServerProcess server(with_env({{"QOR_HEAD_TIMEOUT_MS", "400"}}));
  // Waiting longer than the head's time before the first byte is idling, which is allowed.
  Client late(server.port());
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(late.send(info_request(server, true)));
  EXPECT_EQ(parse_reply(late.read()).status, 200);

  // A head that keeps trickling in never completes, so it is cut off.
  Client slow(server.port());
  ASSERT_TRUE(slow.send("GET /api/info HTTP/1.1\r\n"));
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    slow.send("X: y\r\n");
    closed = slow.closed_within(50ms);
  }
  EXPECT_TRUE(closed);
  Client next(server.port());
  ASSERT_TRUE(next.send(info_request(server, true)));
  EXPECT_EQ(parse_reply(next.read()).status, 200);
}

TEST(Deadlines, AStalledUploadEndsAndFreesItsTarget) {
  TempDir tmp;
  ServerProcess server(with_env({{"QOR_STALL_TIMEOUT_MS", "300"}}));
  const std::string target = tmp / "t.bin";
  auto head = [&](std::size_t length) {
    return "PUT /api/file?path=" + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
           server.token() + "\r\nConnection: close\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  };
  Client stalled(server.port());
  ASSERT_TRUE(stalled.send(head(100000) + std::string(5000, 'a')));
  std::this_thread::sleep_for(100ms);
  Client next(server.port());
  ASSERT_TRUE(next.send(head(3) + "new"));
  EXPECT_EQ(parse_reply(next.read()).status, 201);
  EXPECT_TRUE(stalled.closed_within(5s));
  {
    // Closed before the next upload: on Windows an open file cannot be replaced.
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  }
  EXPECT_FALSE(fs::exists(target + ".qor-part"));

  // A body that moves, however slowly, is not stalled.
  Client trickle(server.port());
  const std::string body(12, 'b');
  ASSERT_TRUE(trickle.send(head(body.size())));
  for (char c : body) {
    std::this_thread::sleep_for(100ms);
    trickle.send(std::string(1, c));
  }
  EXPECT_EQ(parse_reply(trickle.read()).status, 201);
}

TEST(Deadlines, AnAnswerThatIsNotTakenEndsItsConnection) {
  TempDir tmp;
  const std::string path = tmp / "big.bin";
  const std::size_t size = 64u << 20;
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  ServerProcess server(with_env({{"QOR_STALL_TIMEOUT_MS", "300"}}));
  Client reader(server.port());
  ASSERT_TRUE(reader.send("GET /api/file?path=" + path +
                          " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " +
                          server.token() + "\r\n\r\n"));
  // The client takes nothing for a while: the answer stops moving and the server lets go.
  std::this_thread::sleep_for(1500ms);
  std::string got = reader.read();
  EXPECT_LT(got.size(), size);
  Client next(server.port());
  ASSERT_TRUE(next.send(info_request(server, true)));
  EXPECT_EQ(parse_reply(next.read()).status, 200);
}

// Descriptors run short: the oldest idle connections make room for new ones, and a new request
// is still answered.
TEST(Descriptors, IdleConnectionsMakeRoomForNewOnes) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no limit of open descriptors to run short of";
#else
  ServerProcess::Options o;
  o.open_files = {{200, 256}};
  ServerProcess server(o);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 600; ++i) idle.push_back(std::make_unique<Client>(server.port()));
  Client fresh(server.port());
  ASSERT_TRUE(fresh.send(info_request(server, true)));
  EXPECT_EQ(parse_reply(fresh.read()).status, 200);
  std::size_t open = 0;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(server.pid()) + "/fd")) {
    (void)e;
    ++open;
  }
  EXPECT_LE(open, 256u);

  std::ifstream limits("/proc/" + std::to_string(server.pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
  }
  EXPECT_NE(line.find(" 256 "), std::string::npos) << "raised to the hard limit: " << line;
  EXPECT_EQ(line.find(" 200 "), std::string::npos) << line;
#endif
}

}  // namespace
}  // namespace qor::test
