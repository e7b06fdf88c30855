#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/http_texts.hpp"
#include "support/os_texts.hpp"
#include "support/raw_server.hpp"
#include "support/server_process.hpp"
#include "support/tls_server.hpp"
#include "support/wine.hpp"

namespace qor::platform {
namespace {

using test::http_answer;
using test::RawConn;
using test::RawRequest;
using test::RawServer;
namespace texts = http_texts;

std::string chain(const HttpError& e) {
  std::string out = e.text;
  for (const auto& c : e.causes) out += " -> " + c;
  return out;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

HttpRequest make(std::string method, std::string url, Headers headers = {}, std::string body = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}
HttpRequest get(std::string url, Headers headers = {}) {
  return make("GET", std::move(url), std::move(headers));
}

std::shared_ptr<HttpClient> shared_client() { return HttpClient::create(HttpClientOptions{}); }

// Answers every request on a connection with `answer(request)`, recording what came in.
struct Recorder {
  std::mutex mu;
  std::vector<RawRequest> seen;
  std::function<std::string(const RawRequest&)> answer = [](const RawRequest&) {
    return http_answer(200, "OK", "hello");
  };
  RawServer::Handler handler() {
    return [this](RawConn& c) {
      RawRequest r;
      while (c.read_request(r)) {
        std::string a;
        {
          std::lock_guard lock(mu);
          seen.push_back(r);
          a = answer(r);
        }
        if (!c.send(a)) return;
      }
    };
  }
  RawRequest last() {
    std::lock_guard lock(mu);
    return seen.back();
  }
};

TEST(HttpClient, RequestOnTheWire) {
  Recorder rec;
  rec.answer = [](const RawRequest&) {
    return http_answer(203, "Whatever", "body", "X-Thing: a b\r\nContent-Type: text/plain\r\n");
  };
  RawServer srv(rec.handler());
  auto client = shared_client();

  auto r = client->fetch(
      get(srv.base_url() + "/api/list?path=a%20b", {{"Authorization", "Bearer secret"}}));
  ASSERT_TRUE(r) << chain(r.error());
  EXPECT_EQ(r->status, 203);
  EXPECT_EQ(r->reason, "Whatever");
  EXPECT_EQ(r->body, "body");
  EXPECT_EQ(r->header("x-thing").value_or(""), "a b");
  EXPECT_EQ(r->header("content-type").value_or(""), "text/plain");

  auto got = rec.last();
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/api/list?path=a%20b");
  EXPECT_EQ(got.version, "HTTP/1.1");
  EXPECT_EQ(got.header("accept"), "*/*");
  EXPECT_EQ(got.header("authorization"), "Bearer secret");
  EXPECT_FALSE(got.has("user-agent"));
  EXPECT_FALSE(got.has("accept-encoding"));
  EXPECT_FALSE(got.has("expect"));
  EXPECT_FALSE(got.has("content-length"));

  ASSERT_TRUE(client->fetch(get(srv.base_url() + "/", {{"Accept", "text/html"}})));
  got = rec.last();
  EXPECT_EQ(got.header("accept"), "text/html");
}

TEST(HttpClient, BodiesGoOutAsAnnounced) {
  Recorder rec;
  RawServer srv(rec.handler());
  auto client = shared_client();

  // A streamed body: announced in advance, no type, no interim answer awaited.
  const std::size_t size = 5 * 1024 * 1024 + 7;
  std::uint64_t offset = 0;
  HttpRequest put = make("PUT", srv.base_url() + "/api/file?path=x");
  put.reader_length = size;
  put.reader = [&](char* buf, std::size_t n) -> Expected<std::size_t, std::string> {
    n = std::min<std::size_t>(n, 1000);
    for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<char>('a' + (offset + i) % 26);
    offset += n;
    return n;
  };
  ASSERT_TRUE(client->fetch(put));
  auto got = rec.last();
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.header("content-length"), std::to_string(size));
  EXPECT_FALSE(got.has("content-type"));
  EXPECT_FALSE(got.has("expect"));
  EXPECT_FALSE(got.has("transfer-encoding"));
  ASSERT_EQ(got.body.size(), size);
  bool same = true;
  for (std::size_t i = 0; i < size; ++i)
    same = same && got.body[i] == 'a' + static_cast<char>(i % 26);
  EXPECT_TRUE(same);

  // A POST without a body says so, and is not made a form.
  ASSERT_TRUE(client->fetch(make("POST", srv.base_url() + "/api/mkdir?path=d")));
  got = rec.last();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.header("content-length"), "0");
  EXPECT_FALSE(got.has("content-type"));

  ASSERT_TRUE(client->fetch(
      make("PUT", srv.base_url() + "/api/peer", {{"Content-Type", "application/json"}}, "{}")));
  got = rec.last();
  EXPECT_EQ(got.header("content-type"), "application/json");
  EXPECT_EQ(got.body, "{}");
}

TEST(HttpClient, SessionKeepsOneConnection) {
  Recorder rec;
  RawServer srv(rec.handler());
  auto client = shared_client();
  auto session = client->session();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(session.perform(get(srv.base_url() + "/" + std::to_string(i))));
  }
  EXPECT_EQ(srv.connections(), 1);
}

TEST(HttpClient, SinkTakesOnlySuccessfulBodies) {
  Recorder rec;
  rec.answer = [](const RawRequest& r) {
    if (r.target == "/ok") return http_answer(200, "OK", "content");
    if (r.target == "/moved") return http_answer(302, "Found", "moved", "Location: /ok\r\n");
    return http_answer(404, "Not Found", "no such file");
  };
  RawServer srv(rec.handler());
  auto client = shared_client();
  std::string taken;
  BodySink sink = [&](std::string_view c) {
    taken.append(c);
    return true;
  };

  auto r = client->fetch(get(srv.base_url() + "/ok"), sink);
  ASSERT_TRUE(r);
  EXPECT_EQ(taken, "content");
  EXPECT_EQ(r->body, "");

  taken.clear();
  r = client->fetch(get(srv.base_url() + "/moved"), sink);
  ASSERT_TRUE(r) << chain(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(taken, "content");

  taken.clear();
  r = client->fetch(get(srv.base_url() + "/missing"), sink);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "no such file");
  EXPECT_EQ(taken, "");

  r = client->fetch(get(srv.base_url() + "/ok"), [](std::string_view) { return false; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, std::string(texts::kBody) + " for url (" + srv.base_url() + "/ok)");
}

// The peer's token goes only where the request was meant to go: a redirect to another origin
// (here another port) loses the Authorization header, one within the origin keeps it.
TEST(HttpClient, RedirectToAnotherOriginDropsTheCredentials) {
  Recorder other;
  RawServer elsewhere(other.handler());
  Recorder rec;
  rec.answer = [&](const RawRequest& r) {
    if (r.target == "/away") {
      return http_answer(302, "Found", "", "Location: " + elsewhere.base_url() + "/there\r\n");
    }
    if (r.target == "/near")
      return http_answer(307, "Temporary Redirect", "", "Location: /here\r\n");
    return http_answer(200, "OK", "here");
  };
  RawServer srv(rec.handler());
  auto client = shared_client();
  const Headers auth = {{"Authorization", "Bearer secret"}};

  auto r = client->fetch(get(srv.base_url() + "/away", auth));
  ASSERT_TRUE(r) << chain(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(other.last().target, "/there");
  EXPECT_FALSE(other.last().has("authorization"));

  r = client->fetch(get(srv.base_url() + "/near", auth));
  ASSERT_TRUE(r) << chain(r.error());
  EXPECT_EQ(rec.last().target, "/here");
  EXPECT_EQ(rec.last().header("authorization"), "Bearer secret");
}

TEST(HttpClient, RefusedConnectionNamesTheSystemError) {
  auto r = shared_client()->fetch(get("http://127.0.0.1:1/api/list?path=x"));
  ASSERT_FALSE(r);
  // WinHTTP reports a refused connection as its own "cannot connect" code.
  EXPECT_THAT(
      chain(r.error()),
      test::os_error_text("error sending request for url (http://127.0.0.1:1/api/list?path=x) "
                          "-> client error (Connect) -> tcp connect error -> ",
                          {"Connection refused", 111, 12029}));
}

TEST(HttpClient, RequestsThatCannotBeFormed) {
  auto client = shared_client();
  struct Case {
    HttpRequest req;
    std::string text;
    std::string cause;
  } cases[] = {
      {get("127.0.0.1:8765/api/list"), "builder error", std::string(texts::kNoBase)},
      {get(""), "builder error", std::string(texts::kNoBase)},
      {get("ftp://127.0.0.1/x"), "builder error for url (ftp://127.0.0.1/x)",
       std::string(texts::kBadScheme)},
      {get("localhost:8765/x"), "builder error for url (localhost:8765/x)",
       std::string(texts::kBadScheme)},
      {get("http://127.0.0.1:99999/x"), "builder error", std::string(texts::kBadPort)},
      {get("http://u@[::1]:65536/x"), "builder error", std::string(texts::kBadPort)},
      {get("http://127.0.0.1:1/x", {{"Authorization", "Bearer a\r\nX-Evil: 1"}}),
       "builder error for url (http://127.0.0.1:1/x)", std::string(texts::kBadHeaderValue)},
      {get("http://127.0.0.1:1/x", {{"Bad Name", "v"}}),
       "builder error for url (http://127.0.0.1:1/x)", std::string(texts::kBadHeaderName)},
  };
  for (const auto& c : cases) {
    auto r = client->fetch(c.req);
    ASSERT_FALSE(r) << c.req.url;
    EXPECT_EQ(r.error().text, c.text) << c.req.url;
    ASSERT_FALSE(r.error().causes.empty()) << c.req.url;
    if (!c.cause.empty()) {
      EXPECT_EQ(r.error().causes.back(), c.cause) << c.req.url;
    }
    EXPECT_EQ(chain(r.error()).find("Evil"), std::string::npos);
  }
}

TEST(HttpClient, FaultsOfThePeer) {
  RawServer srv([](RawConn& c) {
    RawRequest r;
    while (c.read_request(r)) {
      if (r.target == "/cut") {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
      } else if (r.target == "/garbage") {
        c.send("this is not http at all\r\n\r\n");
      } else if (r.target == "/loop") {
        c.send(http_answer(302, "Found", "", "Location: /loop\r\n"));
        continue;
      } else if (r.target == "/chunks") {
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n");
      } else if (r.target == "/stall") {
        c.stall();
      }
      return;
    }
    // "/close": dropped without an answer.
  });
  auto client = shared_client();
  auto url = [&](const std::string& p) { return srv.base_url() + p; };
  struct Case {
    std::string path;
    std::string_view text;
  } cases[] = {
      {"/cut", texts::kBody},    {"/garbage", texts::kSend}, {"/loop", texts::kRedirect},
      {"/chunks", texts::kBody}, {"/close", texts::kSend},
  };
  for (const auto& c : cases) {
    // Wine's WinHTTP reads a chunk size that is not hex as the last chunk, and says nothing.
    if (c.path == "/chunks" && test::under_wine()) continue;
    std::string sunk;
    auto r = client->fetch(get(url(c.path)), [&](std::string_view s) {
      sunk.append(s);
      return true;
    });
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text, std::string(c.text) + " for url (" + url(c.path) + ")") << c.path;
    EXPECT_FALSE(r.error().causes.empty()) << c.path;
  }

  HttpClientOptions quick;
  quick.total_timeout = std::chrono::milliseconds(300);
  auto r = HttpClient::create(quick)->fetch(get(url("/stall")));
  ASSERT_FALSE(r);
  EXPECT_EQ(chain(r.error()), std::string(texts::kSend) + " for url (" + url("/stall") + ") -> " +
                                  std::string(texts::kTimedOut));
}

TEST(HttpClient, StreamedBodyThatFails) {
  Recorder rec;
  RawServer srv(rec.handler());
  auto client = shared_client();
  HttpRequest put = make("PUT", srv.base_url() + "/x");
  put.reader_length = 1 << 20;
  int calls = 0;
  put.reader = [&](char* buf, std::size_t n) -> Expected<std::size_t, std::string> {
    if (++calls > 2) return unexpected(std::string("disk went away"));
    std::fill(buf, buf + n, 'x');
    return n;
  };
  auto r = client->fetch(put);
  ASSERT_FALSE(r);
  EXPECT_EQ(chain(r.error()),
            std::string(texts::kBody) + " for url (" + srv.base_url() + "/x) -> disk went away");

  // Shorter than announced: fails at once rather than leaving the peer waiting.
  put.reader = [](char*, std::size_t) -> Expected<std::size_t, std::string> { return 0; };
  r = client->fetch(put);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().causes.back(), texts::kBodyShort);
}

TEST(HttpClient, IgnoresProxiesOfTheEnvironment) {
  Recorder rec;
  RawServer srv(rec.handler());
  test::set_env("http_proxy", "http://127.0.0.1:1");
  test::set_env("ALL_PROXY", "http://127.0.0.1:1");
  auto r = shared_client()->fetch(get(srv.base_url() + "/"));
  test::unset_env("http_proxy");
  test::unset_env("ALL_PROXY");
  ASSERT_TRUE(r) << chain(r.error());
  EXPECT_EQ(rec.last().target, "/");
}

TEST(HttpClient, ManyThreadsShareOneClient) {
  Recorder rec;
  rec.answer = [](const RawRequest& r) { return http_answer(200, "OK", r.target); };
  RawServer srv(rec.handler());
  auto client = shared_client();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::string target = "/" + std::to_string(t) + "/" + std::to_string(i);
        auto r = client->fetch(get(srv.base_url() + target));
        if (r && r->body == target) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 200);
  EXPECT_LE(srv.connections(), 16);
}

// A server whose certificate no trusted root vouches for is refused before anything of the
// request (the peer token) reaches it, with the same texts on every system down to the system's
// own reason.
TEST(HttpClient, RefusesAnUntrustedCertificate) {
  if (auto why = test::TlsServer::unavailable()) GTEST_SKIP() << *why;
  test::TlsServer srv;
  auto r = shared_client()->fetch(get(srv.url(), {{"Authorization", "Bearer secret"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, std::string(texts::kSend) + " for url (" + srv.url() + ")");
  ASSERT_EQ(r.error().causes.size(), 2u) << chain(r.error());
  EXPECT_EQ(r.error().causes[0], texts::kConnect);
#ifdef _WIN32
  // The system's text is in the system's language: its code, WinHTTP's for a failed secure
  // handshake, is compared (Wine answers with the one for a failed secure channel).
  EXPECT_THAT(r.error().causes[1], testing::AnyOf(testing::EndsWith(" (os error 12175)"),
                                                  testing::EndsWith(" (os error 12157)")));
#else
  EXPECT_THAT(r.error().causes[1], testing::HasSubstr("certificate"));
#endif
  EXPECT_THAT(srv.received(), testing::Not(testing::HasSubstr("Bearer secret")));
}

}  // namespace
}  // namespace qor::platform
