// The file routes against a real server on a real socket.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "common/http_date.hpp"
#include "files/texts.hpp"
#include "platform/fs.hpp"
#include "support/fs_setup.hpp"
#include "support/net.hpp"
#include "support/os_texts.hpp"
#include "support/server_process.hpp"
#include "support/wine.hpp"

namespace qor::files {
namespace {

namespace fs = std::filesystem;
using test::HttpCall;
using test::HttpReply;
using test::os_error_text;
using test::TempDir;

constexpr const char* kNoLinks =
    "this account makes no symbolic links here (Windows wants developer mode or the right; "
    "Wine reports them made and makes none)";

// Paths cross into std::filesystem as UTF-8, as the server takes them.
fs::path u8(const std::string& path) { return fs::u8path(path); }

// Percent-encodes every byte except ASCII letters, digits and / . - _ so that any path reaches the
// query intact, including spaces, backslashes, NUL and the bytes of UTF-8 names. The byte is read
// as unsigned char, so isalnum never sees a negative value and bytes of 0x80 and above are always
// encoded; for example a space (0x20) becomes "%20" and a NUL becomes "%00".
std::string encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      // The high four bits pick the first hex digit and the low four bits pick the second: '%'
      // (0x25) becomes "%25", and 0xC3 becomes "%C3".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Creates or truncates the file in binary mode, so no newline translation changes the bytes. The
// parent folder must already exist, and a failure to open is silent.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(u8(path), std::ios::binary) << bytes;
}

// A file that cannot be opened reads as the empty string, so tests that compare against content
// also fail when the file is absent.
std::string read_file(const std::string& path) {
  std::ifstream in(u8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Follows links, so a link whose target is gone reports false; name_exists is the check for the
// name alone.
bool exists(const std::string& path) { return fs::exists(u8(path)); }
// Whether the name itself is there, a link whose target is gone included.
bool name_exists(const std::string& path) { return platform::stat_link(path).has_value(); }

// Yields -1 when the path cannot be stat'ed, a value no test expects, so a missing copy fails the
// comparison instead of passing.
std::int64_t modified(const std::string& path) {
  auto meta = platform::stat_path(path);
  return meta ? meta->modified : -1;
}

// One server process serves the whole suite and is made before the first test and deleted after
// the last. Each test gets its own fresh TempDir in tmp_, so tests share the server but never
// their files.
class FilesServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::ServerProcess(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Whether symbolic links can be made here, found out once.
  static bool links_work() {
    // The function-local static runs the probe once per process. The probe makes a real file link
    // in a throwaway folder and reports whether the link was made.
    static const bool works = [] {
      TempDir dir;
      write_file(dir / "target", "t");
      return test::make_link(dir / "target", dir / "link", false);
    }();
    return works;
  }

  // Sends the path as the encoded "path" query parameter and authenticates with the server's
  // bearer token. An empty path still sends "?path=", which is how the tests reach the empty-path
  // refusals.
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
  // Unlike the other routes, copy takes its source and destination folder in a JSON body.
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
  // A HEAD head carries no Content-Length, since the request has no body.
  std::string head_request(const std::string& path) {
    return "HEAD /api/file?path=" + encode(path) +
           " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " +
           server_->token() + "\r\n\r\n";
  }

  static test::ServerProcess* server_;
  TempDir tmp_;
};

// Stays null outside the suite's lifetime; SetUpTestSuite must run before any test dereferences
// it.
test::ServerProcess* FilesServer::server_ = nullptr;

// ---- listing ----

TEST_F(FilesServer, ListsFoldersFirstThenNamesByLoweredBytes) {
  // Expected order: folders before files, then names compared as lowercased bytes, so "alpha"
  // comes before "Zed" and "A.txt" before "b.txt". The Hangul name's UTF-8 bytes are all 0x80 or
  // higher, which places it after every ASCII name.
  fs::create_directory(u8(tmp_ / "Zed"));
  fs::create_directory(u8(tmp_ / "alpha"));
  write_file(tmp_ / "b.txt", "bb");
  write_file(tmp_ / "A.txt", "a");
  write_file(tmp_ / "한글.txt", "한");  // after every ASCII name

  // The listed folder ends in a separator. The reply must echo it unchanged, while the entry paths
  // below must still join with a single separator.
  const std::string folder = tmp_.path() + TempDir::kSep;
  auto r = call("GET", "/api/list", folder);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json");
  auto j = nlohmann::json::parse(r.body);
  EXPECT_EQ(j["path"], folder);  // echoed as given
  std::vector<std::string> names;
  for (const auto& e : j["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Zed", "A.txt", "b.txt", "한글.txt"}));
  const auto& dir = j["entries"][1];
  EXPECT_EQ(dir["path"], tmp_ / "Zed");  // no second separator
  EXPECT_TRUE(dir["is_dir"]);
  EXPECT_EQ(dir["size"], 0);
  const auto& hangul = j["entries"][4];
  EXPECT_EQ(hangul["path"], tmp_ / "한글.txt");
  // One Hangul syllable is three bytes in UTF-8, so the size counts bytes, not characters.
  EXPECT_EQ(hangul["size"], 3);
}

TEST_F(FilesServer, LinksListAsWhatTheyLeadTo) {
  if (!links_work()) GTEST_SKIP() << kNoLinks;
  fs::create_directory(u8(tmp_ / "alpha"));
  write_file(tmp_ / "b.txt", "bb");
  ASSERT_TRUE(test::make_link(tmp_ / "alpha", tmp_ / "link-dir", true));
  ASSERT_TRUE(test::make_link(tmp_ / "b.txt", tmp_ / "link-file", false));
  // The link to "gone" is broken and must not appear in the expected listing at all. "link-dir"
  // sorts among the folders because it is listed as what it leads to.
  ASSERT_TRUE(test::make_link(tmp_ / "gone", tmp_ / "broken", false));

  auto r = call("GET", "/api/list", tmp_.path());
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = nlohmann::json::parse(r.body);
  std::vector<std::string> names;
  for (const auto& e : j["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "link-dir", "b.txt", "link-file"}));
  EXPECT_TRUE(j["entries"][1]["is_dir"]);
  const auto& link = j["entries"][3];
  EXPECT_FALSE(link["is_dir"]);
  // The file link reports the 2 bytes of b.txt rather than its own size, and is_dir is false.
  EXPECT_EQ(link["size"], 2);  // the target's size
}

TEST_F(FilesServer, ListingTimesAreWholeSecondsAndNeverBefore1970) {
  write_file(tmp_ / "old", "x");
  write_file(tmp_ / "new", "y");
  // A time 100 seconds before the epoch must be listed as 0. The other file is set to 1 second
  // plus 900,000,000 nanoseconds and must be listed as 1, so fractions are cut off, not rounded.
  ASSERT_TRUE(test::set_modified(tmp_ / "old", -100));
  ASSERT_TRUE(test::set_modified(tmp_ / "new", 1, 900000000));
  auto j = nlohmann::json::parse(call("GET", "/api/list", tmp_.path()).body);
  // Entries are sorted by name, not by time, so "new" comes before "old".
  EXPECT_EQ(j["entries"][0]["name"], "new");
  EXPECT_EQ(j["entries"][0]["modified"], 1);
  EXPECT_EQ(j["entries"][1]["modified"], 0);
}

TEST_F(FilesServer, ListingErrorsAndRoots) {
  write_file(tmp_ / "f", "x");
  // A missing folder gives 404 with a plain-text OS error message. Listing a file gives 500.
  auto missing = call("GET", "/api/list", tmp_ / "nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_THAT(missing.body, os_error_text("", test::kNoSuchFolder));
  EXPECT_EQ(missing.header("content-type"), "text/plain; charset=utf-8");
  auto file = call("GET", "/api/list", tmp_ / "f");
  EXPECT_EQ(file.status, 500);
  EXPECT_THAT(file.body, os_error_text("", test::kNotAFolder));

  // Both a missing path parameter and an empty one list the roots instead of a folder.
  for (const char* target : {"/api/list", "/api/list?path="}) {
    HttpCall c;
    c.target = target;
    c.bearer = server_->token();
    auto r = test::http_call(server_->host(), server_->port(), c);
    ASSERT_EQ(r.status, 200);
#ifdef _WIN32
    // The drives there are, in letter order, the system's own among them.
    auto j = nlohmann::json::parse(r.body);
    EXPECT_EQ(j["path"], "");
    std::string letters;
    // Each root must be a drive of the form "X:\" that is reported as a folder with size 0 and
    // modified 0.
    for (const auto& e : j["entries"]) {
      const std::string name = e["name"];
      ASSERT_EQ(name.size(), 3u) << name;
      EXPECT_TRUE(name[0] >= 'A' && name[0] <= 'Z' && name.substr(1) == ":\\") << name;
      EXPECT_EQ(
          e, (nlohmann::json{
                 {"name", name}, {"path", name}, {"is_dir", true}, {"size", 0}, {"modified", 0}}));
      letters += name[0];
    }
    EXPECT_TRUE(std::is_sorted(letters.begin(), letters.end())) << letters;
    EXPECT_NE(letters.find('C'), std::string::npos) << letters;
#else
    // On POSIX the roots consist of exactly one entry, "/".
    EXPECT_EQ(
        r.body,
        R"({"path":"","entries":[{"name":"/","path":"/","is_dir":true,"size":0,"modified":0}]})");
#endif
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
  // Each case sends one Range header and gives the status, Content-Range and body it must get.
  // Worked examples: "-3" means the last three bytes, 7-9; an end of 99 is clamped to 9; "-20" is
  // longer than the file and gives all ten bytes; a start of 10 equals the size and gives 416. A
  // reversed range, "-0", a space after "=" and either form of two ranges also give 416, and an
  // unknown unit is ignored, so the full body comes back with 200.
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
    // Content-Length must match the body in every case, including 0 for the 416 replies that have
    // no body.
    EXPECT_EQ(r.header("content-length"), std::to_string(std::string(c.body).size()));
    EXPECT_EQ(r.header("accept-ranges"), "bytes");
    EXPECT_EQ(r.header("content-type"), "application/octet-stream");
    EXPECT_FALSE(r.header("last-modified").empty());
  }
  // An empty file has no satisfiable range at all, so even "bytes=0-" gives 416 with the size 0 in
  // Content-Range.
  write_file(tmp_ / "empty", "");
  auto e = call("GET", "/api/file", tmp_ / "empty", {{"Range", "bytes=0-"}});
  EXPECT_EQ(e.status, 416);
  EXPECT_EQ(e.header("content-range"), "bytes */0");
}

TEST_F(FilesServer, DownloadConditionalsAndHead) {
  const std::string file = tmp_ / "Report.PDF";
  write_file(file, "%PDF-1.4 hello");
  // The mtime carries half a second, while Last-Modified can only hold whole seconds. The
  // conditionals below therefore show that the comparison uses the truncated second: an equal
  // stamp gives 304, and one second earlier gives 200.
  ASSERT_TRUE(test::set_modified(file, 1700000000, 500000000));
  const std::string stamp = format_http_date(1700000000);

  auto get = call("GET", "/api/file", file);
  EXPECT_EQ(get.status, 200);
  // The content type comes from the ".PDF" extension even though it is in upper case.
  EXPECT_EQ(get.header("content-type"), "application/pdf");
  EXPECT_EQ(get.header("last-modified"), stamp);
  EXPECT_FALSE(get.has("etag"));

  auto head = call("HEAD", "/api/file", file);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "14");
  EXPECT_EQ(head.header("last-modified"), stamp);
  EXPECT_EQ(head.header("content-type"), "application/pdf");
  // The raw exchange shows the bytes the server actually sent after the head, which http_call's
  // parsed reply cannot show for HEAD.
  auto raw = test::raw_exchange(server_->host(), server_->port(), head_request(file));
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "");  // HEAD: no body

  EXPECT_EQ(call("GET", "/api/file", file, {{"If-Modified-Since", stamp}}).status, 304);
  EXPECT_EQ(
      call("GET", "/api/file", file, {{"If-Modified-Since", format_http_date(1700000000 - 1)}})
          .status,
      200);
  // If-Unmodified-Since a second before the mtime fails the precondition: 412 with an empty body
  // and no Last-Modified header.
  auto pre =
      call("GET", "/api/file", file, {{"If-Unmodified-Since", format_http_date(1700000000 - 1)}});
  EXPECT_EQ(pre.status, 412);
  EXPECT_EQ(pre.body, "");
  EXPECT_FALSE(pre.has("last-modified"));
  EXPECT_EQ(call("GET", "/api/file", file, {{"If-Unmodified-Since", stamp}}).status, 200);
  // An unparseable date is ignored.
  EXPECT_EQ(call("GET", "/api/file", file, {{"If-Modified-Since", "yesterday"}}).status, 200);
  // The older RFC 850 date form is parsed too, and it names the same second as the stamp.
  EXPECT_EQ(
      call("GET", "/api/file", file, {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}})
          .status,
      304);
}

TEST_F(FilesServer, DownloadRefusals) {
  fs::create_directory(u8(tmp_ / "dir"));
  auto dir = call("GET", "/api/file", tmp_ / "dir");
  EXPECT_EQ(dir.status, 400);
  EXPECT_EQ(dir.body, texts::kNotAFile);
  auto missing = call("GET", "/api/file", tmp_ / "none");
  EXPECT_EQ(missing.status, 404);
  EXPECT_THAT(missing.body, os_error_text("", test::kNoSuchFile));
  // An empty path on download is a 404, whereas upload, delete and mkdir answer an empty path with
  // 400.
  auto none = call("GET", "/api/file", "");
  EXPECT_EQ(none.status, 404);
}

TEST_F(FilesServer, DownloadOfALinkIsItsTarget) {
  if (!links_work()) GTEST_SKIP() << kNoLinks;
  write_file(tmp_ / "target.txt", "linked");
  ASSERT_TRUE(test::make_link(tmp_ / "target.txt", tmp_ / "link", false));
  auto link = call("GET", "/api/file", tmp_ / "link");
  EXPECT_EQ(link.status, 200);
  EXPECT_EQ(link.body, "linked");
  // The link's name has no extension, so the type falls back to application/octet-stream even
  // though the target is .txt.
  EXPECT_EQ(link.header("content-type"), "application/octet-stream");
}

TEST_F(FilesServer, DownloadOfAFifoDoesNotWaitForAWriter) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps no FIFOs among its files";
#else
  // Opening a FIFO for reading normally blocks until a writer appears. The server must answer at
  // once, with 200 and an empty body.
  ASSERT_EQ(mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
  auto fifo = call("GET", "/api/file", tmp_ / "fifo");
  EXPECT_EQ(fifo.status, 200);
  EXPECT_EQ(fifo.body, "");
#endif
}

TEST_F(FilesServer, DownloadStreamsLargeFile) {
  // At 3 MiB plus 7 bytes the size is not a multiple of any power-of-two buffer. Because the
  // pattern repeats every 251 bytes, and 251 is prime, a chunk sent at the wrong offset changes
  // the bytes.
  std::string big(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  write_file(tmp_ / "big", big);
  auto r = call("GET", "/api/file", tmp_ / "big");
  ASSERT_EQ(r.status, 200);
  // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of data.
  EXPECT_TRUE(r.body == big);
  auto part = call("GET", "/api/file", tmp_ / "big", {{"Range", "bytes=1000000-"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == big.substr(1000000));
}

// ---- upload ----

TEST_F(FilesServer, UploadCreatesFoldersAndReplaces) {
  // The folders a and b do not exist yet, so the upload must create them. The body is staged in
  // "<target>.qor-part", which must be gone after the reply.
  const std::string target = tmp_ / "a/b/c.txt";
  auto r = call("PUT", "/api/file", target, {}, "hello");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(read_file(target), "hello");
  EXPECT_FALSE(exists(target + ".qor-part"));

  // An empty body replaces the file with zero bytes rather than being refused.
  EXPECT_EQ(call("PUT", "/api/file", target, {}, "").status, 201);
  EXPECT_EQ(fs::file_size(u8(target)), 0u);

  auto empty = call("PUT", "/api/file", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, texts::kPathRequired);
}

TEST_F(FilesServer, UploadKeepsTheTargetsMode) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no mode bits: a new file takes the folder's inherited rights";
#endif
  using P = fs::perms;
  const struct {
    const char* name;
    P mode;
  } cases[] = {
      {"private", P::owner_read | P::owner_write},
      {"program", P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec},
      {"group", P::owner_read | P::owner_write | P::group_read}};
  // After each replacing upload the file must keep exactly the mode the old file had, whether that
  // mode is owner-only, executable or group-readable.
  for (const auto& [name, mode] : cases) {
    const std::string target = tmp_ / name;
    write_file(target, "old");
    fs::permissions(target, mode);
    EXPECT_EQ(call("PUT", "/api/file", target, {}, "new").status, 201);
    EXPECT_EQ(fs::status(target).permissions(), mode) << name;
    EXPECT_EQ(read_file(target), "new");
  }
  // Special bits stay with the old content.
  const std::string setuid = tmp_ / "setuid";
  write_file(setuid, "old");
  fs::permissions(setuid, P::set_uid | P::owner_all | P::group_read | P::group_exec |
                              P::others_read | P::others_exec);
  EXPECT_EQ(call("PUT", "/api/file", setuid, {}, "new").status, 201);
  EXPECT_EQ(fs::status(setuid).permissions(),
            P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec);
}

TEST_F(FilesServer, UploadOntoFolderKeepsPartFile) {
  fs::create_directory(u8(tmp_ / "dir"));
  // The body is written to "dir.qor-part" first, and only the final step of putting it in place of
  // a folder fails. The part file is left behind and the folder is left untouched.
  auto r = call("PUT", "/api/file", tmp_ / "dir", {}, "body");
#ifdef _WIN32
  EXPECT_EQ(r.status, 403);  // a rename onto a folder is refused as access denied
#else
  EXPECT_EQ(r.status, 500);
#endif
  EXPECT_THAT(r.body, os_error_text("", test::kIsAFolder));
  EXPECT_EQ(read_file(tmp_ / "dir.qor-part"), "body");
  EXPECT_TRUE(fs::is_directory(u8(tmp_ / "dir")));
}

TEST_F(FilesServer, UploadParentThatIsAFile) {
  write_file(tmp_ / "f", "x");
  // Here "f" is a file, so the folder chain f/sub cannot be created and the upload fails with 500.
  auto r = call("PUT", "/api/file", tmp_ / "f/sub/x.txt", {}, "body");
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.body, os_error_text("", test::kFileInTheWay));
}

TEST_F(FilesServer, UploadIntoReadOnlyFolderIsForbidden) {
  const std::string ro = tmp_ / "ro";
  fs::create_directory(u8(ro));
  ASSERT_TRUE(test::deny_new_entries(ro));
  // The probe shows whether this process really is kept out of the folder. Running as root, or
  // under Wine, the write succeeds and the test would prove nothing, so it skips.
  if (std::ofstream(u8(ro + TempDir::kSep + "probe"))) {
    GTEST_SKIP() << "this process may write there all the same (root passes over mode bits; "
                    "Wine keeps Windows access entries without enforcing them)";
  }
  auto r = call("PUT", "/api/file", ro + TempDir::kSep + "x", {}, "body");
  EXPECT_EQ(r.status, 403);
  EXPECT_THAT(r.body, os_error_text("", test::kAccessDenied));
}

// Waits until `pred` holds, for at most a few seconds.
template <class P>
bool eventually(P pred) {
  // 500 tries 10 ms apart take about five seconds, and a final check follows the last sleep.
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// A connection held open across several steps of a test.
class Connection {
 public:
  // A failed connect only records a failure, so later sends on the unconnected socket fail in turn
  // rather than stopping the test.
  explicit Connection(unsigned port) {
    if (!test::connect_to(sock_, "127.0.0.1", port)) ADD_FAILURE() << "connect";
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // The socket talks to the server without HTTP parsing, so a test can stop halfway through a body
  // and resume later.
  void send(const std::string& s) { test::send_all(sock_, s); }
  // All that comes until the server closes, or nothing more has come for 30 seconds.
  std::string read_all() {
    std::string out;
    char buf[65536];
    for (;;) {
      auto r = test::run_step(
          sock_, [&](auto handler) { sock_.async_read_some(boost::asio::buffer(buf), handler); },
          std::chrono::seconds(30));
      if (!r.done || r.ec || r.bytes == 0) break;
      out.append(buf, r.bytes);
    }
    return out;
  }

 private:
  // ioc_ is declared before sock_ so that it is built before the socket that uses it and destroyed
  // after it.
  boost::asio::io_context ioc_{1};
  test::tcp::socket sock_{ioc_};
};

TEST_F(FilesServer, UploadKeepsOldContentUntilTheBodyHasArrived) {
  const std::string target = tmp_ / "doc.txt";
  write_file(target, "old");
  const std::string body(200000, 'n');
  Connection c(server_->port());
  // Sending half of the 200,000 bytes and waiting for the part file shows that the server is
  // writing. At that point a GET must still return the old content, because the target is replaced
  // only once the whole body has arrived.
  c.send(head("PUT", target, body.size()) + body.substr(0, 100000));
  ASSERT_TRUE(eventually([&] { return exists(target + ".qor-part"); }));
  EXPECT_EQ(call("GET", "/api/file", target).body, "old");
  c.send(body.substr(100000));
  EXPECT_EQ(test::parse_reply(c.read_all()).status, 201);
  EXPECT_TRUE(read_file(target) == body);
}

TEST_F(FilesServer, UploadIsNotBoundByTheBufferedBodyLimit) {
  const std::string target = tmp_ / "large.bin";
  const std::size_t chunk = 1 << 20;
  // 201 chunks of 1 MiB make 210,763,776 bytes, one MiB past 200 MiB (209,715,200 bytes), so the
  // upload streams to disk instead of being held in memory.
  const std::size_t chunks = 201;  // past 209,715,200 bytes
  Connection c(server_->port());
  c.send(head("PUT", target, chunk * chunks));
  const std::string zeros(chunk, '\0');
  for (std::size_t i = 0; i < chunks; ++i) c.send(zeros);
  EXPECT_EQ(test::parse_reply(c.read_all()).status, 201);
  EXPECT_EQ(fs::file_size(u8(target)), chunk * chunks);
}

TEST_F(FilesServer, CutOffUploadLeavesTargetAndNoPartFile) {
  const std::string target = tmp_ / "doc.txt";
  write_file(target, "old");
  {
    Connection c(server_->port());
    c.send(head("PUT", target, 1000000) + std::string(300000, 'x'));
    ASSERT_TRUE(eventually([&] { return exists(target + ".qor-part"); }));
  }
  // After the cut, the server must remove the part file and leave the old target as it was.
  EXPECT_TRUE(eventually([&] { return !exists(target + ".qor-part"); }));
  EXPECT_EQ(read_file(target), "old");
}

TEST_F(FilesServer, ConcurrentUploadsOfOneTargetDoNotMix) {
  const std::string target = tmp_ / "same.bin";
  const std::string a(400000, 'a');
  const std::string b(400000, 'b');
  Connection first(server_->port());
  first.send(head("PUT", target, a.size()) + a.substr(0, 200000));
  ASSERT_TRUE(eventually([&] { return exists(target + ".qor-part"); }));
  Connection second(server_->port());
  // The second upload sends its whole body while the first is still open. The 200 ms sleep gives
  // the second upload time to reach the server before the first one finishes.
  second.send(head("PUT", target, b.size()) + b);  // whole body: waits for the first
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  first.send(a.substr(200000));
  EXPECT_EQ(test::parse_reply(first.read_all()).status, 201);
  EXPECT_EQ(test::parse_reply(second.read_all()).status, 201);
  const std::string got = read_file(target);
  // The second upload finishes last, so the file must hold only its bytes, without any 'a' from
  // the first upload mixed in.
  EXPECT_TRUE(got == b) << "size " << got.size();
}

// A stop while uploads are under way, one of them waiting for the other's target: on POSIX the
// server answers SIGTERM and still ends with 0 (stop() checks), which is what lets a sanitizer
// build report at exit.
TEST(FilesStop, StopsCleanlyWithUploadsUnderWay) {
  // This test uses its own server rather than the suite's, because it stops the server.
  TempDir tmp;
  test::ServerProcess server;
  const std::string target = tmp / "t.bin";
  // This head has no "Connection: close", and each upload sends only 5,000 of its 100,000 bytes,
  // so both are still under way when stop() comes.
  const std::string head = "PUT /api/file?path=" + encode(target) +
                           " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + server.token() +
                           "\r\nContent-Length: 100000\r\n\r\n";
  Connection first(server.port());
  first.send(head + std::string(5000, 'a'));
  ASSERT_TRUE(eventually([&] { return exists(target + ".qor-part"); }));
  Connection second(server.port());
  second.send(head + std::string(5000, 'b'));
  Connection half(server.port());
  // The header block is never ended by an empty line, so this request stays half read during the
  // stop.
  half.send("GET /api/info HTTP/1.1\r\nHost: x\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.stop();
  // Neither upload finished, so stopping must not leave a target file behind.
  EXPECT_FALSE(exists(target));
}

// ---- paths with a NUL byte ----

TEST_F(FilesServer, PathsWithANulByteAreRefusedBeforeTheDisk) {
  // A path cut at the NUL would name the existing files f, victim and victim2 or the folder dir.
  // Their content staying unchanged, and "made" never appearing, shows that each refusal came
  // before the disk was touched.
  const std::string nul("\0", 1);
  write_file(tmp_ / "f", "f");
  write_file(tmp_ / "victim", "old");
  write_file(tmp_ / "victim2", "keep");
  fs::create_directory(u8(tmp_ / "dir"));
  auto post = [&](const std::string& route, const nlohmann::json& body) {
    HttpCall c;
    c.method = "POST";
    c.target = route;
    c.headers = {{"Content-Type", "application/json"}};
    c.body = body.dump();
    c.bearer = server_->token();
    return test::http_call(server_->host(), server_->port(), c);
  };
  // Every route that takes a path is covered, through the query, through the copy body, and
  // through the pull and push JSON fields.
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
    // A HEAD reply carries no body, so the message is checked only when a body is present.
    if (!r.body.empty()) {
      EXPECT_EQ(r.body, "경로에 NUL 문자를 쓸 수 없습니다");
    }
  }
  EXPECT_EQ(read_file(tmp_ / "victim"), "old");
  EXPECT_EQ(read_file(tmp_ / "victim2"), "keep");
  EXPECT_FALSE(exists(tmp_ / "made"));
  EXPECT_FALSE(exists(tmp_ / "victim.qor-part"));
  // Nothing was copied or pulled into dir, so it must still be empty.
  EXPECT_TRUE(fs::is_empty(u8(tmp_ / "dir")));
}

// ---- Hangul names ----

TEST_F(FilesServer, HangulNamesSurviveEveryRoute) {
  const std::string folder = tmp_ / "사진 폴더";
  const std::string file = folder + TempDir::kSep + "여름 바다.txt";
  // The space in the names and their UTF-8 bytes are percent-encoded by encode, and the server
  // must decode them back to the same names on disk.
  EXPECT_EQ(call("POST", "/api/mkdir", folder).status, 201);
  EXPECT_EQ(call("PUT", "/api/file", file, {}, "파도").status, 201);
  EXPECT_EQ(read_file(file), "파도");

  auto list = call("GET", "/api/list", folder);
  ASSERT_EQ(list.status, 200) << list.body;
  auto entries = nlohmann::json::parse(list.body)["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["name"], "여름 바다.txt");
  EXPECT_EQ(entries[0]["path"], file);
  EXPECT_EQ(call("GET", "/api/file", file).body, "파도");

  auto copied = copy(folder, tmp_ / "복사본");
  // Two Hangul syllables of three bytes each give 6 bytes for the one file.
  EXPECT_EQ(copied.body, R"({"files":1,"bytes":6})");
  EXPECT_EQ(read_file(tmp_ / "복사본/사진 폴더/여름 바다.txt"), "파도");

  // Deleting a folder that still holds files removes the whole tree and answers 204.
  EXPECT_EQ(call("DELETE", "/api/file", folder).status, 204);
  EXPECT_FALSE(exists(folder));
}

// ---- delete and new folder ----

TEST_F(FilesServer, DeleteFilesAndTrees) {
  fs::create_directories(u8(tmp_ / "tree/sub/deeper"));
  write_file(tmp_ / "tree/sub/deeper/f", "1");
  write_file(tmp_ / "tree/two", "2");
  // The tree is removed however deep it goes, with files at several levels.
  EXPECT_EQ(call("DELETE", "/api/file", tmp_ / "tree").status, 204);
  EXPECT_FALSE(exists(tmp_ / "tree"));

  write_file(tmp_ / "file", "f");
  EXPECT_EQ(call("DELETE", "/api/file", tmp_ / "file").status, 204);
  EXPECT_FALSE(exists(tmp_ / "file"));

  // A missing target gives 404 with the fixed message, not an OS error text.
  auto missing = call("DELETE", "/api/file", tmp_ / "missing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, texts::kTargetMissing);
  auto none = call("DELETE", "/api/file", "");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, texts::kPathRequired);
}

TEST_F(FilesServer, DeleteReadOnlyFiles) {
  if (test::under_wine()) {
    GTEST_SKIP() << "Wine has no deletion with POSIX semantics, which passes over the read-only "
                    "mark";
  }
  fs::create_directories(u8(tmp_ / "tree"));
  write_file(tmp_ / "tree/ro.txt", "2");
  // A file marked owner-read-only, whether inside a tree or alone, must still be deleted.
  fs::permissions(u8(tmp_ / "tree/ro.txt"), fs::perms::owner_read);
  EXPECT_EQ(call("DELETE", "/api/file", tmp_ / "tree").status, 204);
  EXPECT_FALSE(exists(tmp_ / "tree"));

  write_file(tmp_ / "ro", "r");
  fs::permissions(u8(tmp_ / "ro"), fs::perms::owner_read);
  EXPECT_EQ(call("DELETE", "/api/file", tmp_ / "ro").status, 204);
  EXPECT_FALSE(exists(tmp_ / "ro"));
}

TEST_F(FilesServer, DeleteTakesLinksNotWhatTheyLeadTo) {
  if (!links_work()) GTEST_SKIP() << kNoLinks;
  fs::create_directories(u8(tmp_ / "tree"));
  fs::create_directories(u8(tmp_ / "outside"));
  write_file(tmp_ / "outside/keep", "k");
  // The link inside the tree leads outside it. Deleting the tree removes the link itself and never
  // the folder it leads to.
  ASSERT_TRUE(test::make_link(tmp_ / "outside", tmp_ / "tree/link", true));
  EXPECT_EQ(call("DELETE", "/api/file", tmp_ / "tree").status, 204);
  EXPECT_FALSE(exists(tmp_ / "tree"));
  EXPECT_EQ(read_file(tmp_ / "outside/keep"), "k");

  ASSERT_TRUE(test::make_link(tmp_ / "outside", tmp_ / "dirlink", true));
  // Even with a trailing separator, which would normally resolve to the folder behind the link,
  // only the link is removed and "outside/keep" stays.
  EXPECT_EQ(call("DELETE", "/api/file", tmp_ / "dirlink" + TempDir::kSep).status, 204);
  EXPECT_FALSE(name_exists(tmp_ / "dirlink"));
  EXPECT_EQ(read_file(tmp_ / "outside/keep"), "k");

  ASSERT_TRUE(test::make_link(tmp_ / "outside/keep", tmp_ / "filelink", false));
  EXPECT_EQ(call("DELETE", "/api/file", tmp_ / "filelink").status, 204);
  EXPECT_FALSE(name_exists(tmp_ / "filelink"));
  EXPECT_EQ(read_file(tmp_ / "outside/keep"), "k");

  ASSERT_TRUE(test::make_link(tmp_ / "gone", tmp_ / "broken", false));
  // A broken link counts as missing: the reply is 404, and the link itself is left in place.
  auto r = call("DELETE", "/api/file", tmp_ / "broken");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, texts::kTargetMissing);
  EXPECT_TRUE(name_exists(tmp_ / "broken"));
}

TEST_F(FilesServer, MakeDir) {
  EXPECT_EQ(call("POST", "/api/mkdir", tmp_ / "a/b/c").status, 201);
  EXPECT_TRUE(fs::is_directory(u8(tmp_ / "a/b/c")));
  // Making a folder that already exists succeeds again with 201.
  EXPECT_EQ(call("POST", "/api/mkdir", tmp_ / "a/b/c").status, 201);
  write_file(tmp_ / "file", "x");
  // A file with that name blocks the folder (500, "exists"), and so does a file standing in the
  // path above it.
  auto clash = call("POST", "/api/mkdir", tmp_ / "file");
  EXPECT_EQ(clash.status, 500);
  EXPECT_THAT(clash.body, os_error_text("", test::kExists));
  EXPECT_EQ(call("POST", "/api/mkdir", tmp_ / "file/under").status, 500);
  auto none = call("POST", "/api/mkdir", "");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, texts::kPathRequired);
}

// ---- copy ----

TEST_F(FilesServer, CopyTreeCountsFilesAndBytes) {
  fs::create_directories(u8(tmp_ / "src/empty"));
  fs::create_directories(u8(tmp_ / "src/sub"));
  write_file(tmp_ / "src/three", "abc");
  write_file(tmp_ / "src/sub/five", "abcde");
#ifdef _WIN32
  // The read-only mark is what Windows has of the mode bits.
  const auto mode = fs::perms::owner_read;
#else
  const auto mode = fs::perms::owner_read | fs::perms::owner_write;
#endif
  fs::permissions(u8(tmp_ / "src/three"), mode);
  ASSERT_TRUE(test::set_modified(tmp_ / "src/three", 1600000000));

  // Neither "new" nor "new/dst" exists yet, so the copy creates them. The source folder keeps its
  // own name under the destination, as dst/src.
  auto r = copy(tmp_ / "src", tmp_ / "new/dst");  // the destination folder is made
  ASSERT_EQ(r.status, 200) << r.body;
  // Only files are counted: "three" and "five" give 2 files and 3+5=8 bytes, while the empty
  // folder is copied but not counted.
  EXPECT_EQ(r.body, R"({"files":2,"bytes":8})");
  EXPECT_TRUE(fs::is_directory(u8(tmp_ / "new/dst/src/empty")));
  EXPECT_EQ(read_file(tmp_ / "new/dst/src/sub/five"), "abcde");
  const auto copied = fs::status(u8(tmp_ / "new/dst/src/three")).permissions();
#ifdef _WIN32
  // Windows keeps only the read-only mark, so the copy's owner_write must be clear there.
  EXPECT_EQ(copied & fs::perms::owner_write, fs::perms::none);
#else
  EXPECT_EQ(copied, mode);
#endif
  // The copy keeps the source's modification time as well as its mode.
  EXPECT_EQ(modified(tmp_ / "new/dst/src/three"), 1600000000);
}

TEST_F(FilesServer, CopyMergesAndReplaces) {
  fs::create_directories(u8(tmp_ / "src"));
  write_file(tmp_ / "src/same", "new");
  write_file(tmp_ / "src/added", "+");
  fs::create_directories(u8(tmp_ / "dst/src"));
  write_file(tmp_ / "dst/src/same", "old content");
  write_file(tmp_ / "dst/src/other", "stays");
  auto r = copy(tmp_ / "src", tmp_ / "dst");
  ASSERT_EQ(r.status, 200) << r.body;
  // Merging counts only the files copied, "same" (3 bytes) and "added" (1 byte). "same" is
  // overwritten, and "other", which the source lacks, is left alone.
  EXPECT_EQ(r.body, R"({"files":2,"bytes":4})");
  EXPECT_EQ(read_file(tmp_ / "dst/src/same"), "new");
  EXPECT_EQ(read_file(tmp_ / "dst/src/added"), "+");
  EXPECT_EQ(read_file(tmp_ / "dst/src/other"), "stays");

  auto file = copy(tmp_ / "src/same", tmp_ / "dst");
  // A single file can be copied too, counting 1 file and its 3 bytes.
  EXPECT_EQ(file.body, R"({"files":1,"bytes":3})");
}

TEST_F(FilesServer, CopyRefusalsAndFailures) {
  fs::create_directories(u8(tmp_ / "data/sub"));
  write_file(tmp_ / "data/a.txt", "a");
  const std::string sep = TempDir::kSep;
  // Each pair names a destination that is the source itself or lies inside it. A file copied into
  // its own folder would land on itself, an empty source is refused the same way, and a doubled
  // separator must not hide that the destination is inside the source.
  std::vector<std::pair<std::string, std::string>> refused = {
      {tmp_ / "data", tmp_ / "data"},
      {tmp_ / "data", tmp_ / "data/sub"},
      {tmp_ / "data/a.txt", tmp_ / "data"},
      {"", tmp_.path()},
      {tmp_.path() + sep + sep + "data", tmp_ / "data/sub"},
  };
#ifdef _WIN32
  // Drive letters match in either case, and "/" separates as "\" does.
  std::string lowered = tmp_ / "data/sub";
  // The drive letter is lowered and every backslash made a forward slash, and the pair must still
  // be recognised as the source's own subfolder.
  lowered[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowered[0])));
  std::replace(lowered.begin(), lowered.end(), '\\', '/');
  refused.emplace_back(tmp_ / "data", lowered);
#endif
  for (const auto& [src, dst] : refused) {
    auto r = copy(src, dst);
    EXPECT_EQ(r.status, 400) << src << " -> " << dst;
    EXPECT_EQ(r.body, texts::kCopyIntoItself);
  }
  // "database" begins with the same letters as "data" but is a different folder, so the test for
  // "inside" must compare whole path parts.
  EXPECT_EQ(copy(tmp_ / "data", tmp_ / "database").status, 200);
  EXPECT_TRUE(exists(tmp_ / "database/data/a.txt"));

  // Copying a file into a missing folder gives 404, and the copy does not create that folder.
  auto lost = copy(tmp_ / "data/a.txt", tmp_ / "nowhere");
  EXPECT_EQ(lost.status, 404);
  EXPECT_FALSE(exists(tmp_ / "nowhere"));
  EXPECT_EQ(copy(tmp_ / "absent", tmp_ / "data").status, 404);
}

TEST_F(FilesServer, CopyTakesLinksAsWhatTheyLeadTo) {
  if (!links_work()) GTEST_SKIP() << kNoLinks;
  fs::create_directories(u8(tmp_ / "src"));
  write_file(tmp_ / "src/same", "new");
  ASSERT_TRUE(test::make_link(tmp_ / "src/same", tmp_ / "src/link", false));
  auto r = copy(tmp_ / "src", tmp_ / "dst");
  ASSERT_EQ(r.status, 200) << r.body;
  // The file link is copied as a second regular file holding the target's bytes: 2 files and 3+3=6
  // bytes.
  EXPECT_EQ(r.body, R"({"files":2,"bytes":6})");
  EXPECT_FALSE(platform::stat_link(tmp_ / "dst/src/link")->is_link);  // a link arrives as a file
  EXPECT_EQ(read_file(tmp_ / "dst/src/link"), "new");

  // The destination reached through a link is the source itself: nothing may be truncated.
  ASSERT_TRUE(test::make_link(tmp_ / "src", tmp_ / "alias", true));
  // "alias" leads to "src", so this copy would write src/same over itself. It must fail with 500
  // and leave the content intact.
  auto self = copy(tmp_ / "src/same", tmp_ / "alias");
  EXPECT_EQ(self.status, 500);
  EXPECT_EQ(read_file(tmp_ / "src/same"), "new");
}

TEST_F(FilesServer, CopyOfLoopingTreeCopiesOnce) {
  if (!links_work()) GTEST_SKIP() << kNoLinks;
  fs::create_directories(u8(tmp_ / "loop/inner"));
  write_file(tmp_ / "loop/inner/f", "1234");
  // "back" leads from inside the tree to its own root. The copy must end, copy "f" once and leave
  // "back" out entirely.
  ASSERT_TRUE(test::make_link(tmp_ / "loop", tmp_ / "loop/inner/back", true));
  auto r = copy(tmp_ / "loop", tmp_ / "out");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"files":1,"bytes":4})");
  EXPECT_EQ(read_file(tmp_ / "out/loop/inner/f"), "1234");
  EXPECT_FALSE(exists(tmp_ / "out/loop/inner/back"));
}

TEST_F(FilesServer, CopyIntoItselfThroughALinkEnds) {
  if (!links_work()) GTEST_SKIP() << kNoLinks;
  fs::create_directories(u8(tmp_ / "data"));
  write_file(tmp_ / "data/f", "xy");
  ASSERT_TRUE(test::make_link(tmp_ / "data", tmp_ / "alias", true));
  // The name test cannot see that alias/data lies inside data.
  auto r = copy(tmp_ / "data", tmp_ / "alias");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"files":1,"bytes":2})");
  EXPECT_EQ(read_file(tmp_ / "data/data/f"), "xy");
  EXPECT_FALSE(exists(tmp_ / "data/data/data"));
}

}  // namespace
}  // namespace qor::files
