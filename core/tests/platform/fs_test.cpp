// The file calls behind the file routes: what an error means for the answer, deletion and
// replacing rename in the face of read-only and open files, the copy of one file, bare drives
// and trees deeper than the classic path limit.

#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "files/copy.hpp"
#include "files/listing.hpp"
#include "platform/system.hpp"
#include "server/errors.hpp"
#include "support/server_process.hpp"
#include "support/wine.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qor::platform {
namespace {

namespace stdfs = std::filesystem;
namespace http = boost::beast::http;

void put_file(const std::string& path, const std::string& content) {
  std::ofstream(stdfs::u8path(path), std::ios::binary) << content;
}

std::string file_text(const std::string& path) {
  std::ifstream in(stdfs::u8path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool exists(const std::string& path) { return stdfs::exists(stdfs::u8path(path)); }

// Read-only as each system has it: the attribute on Windows, no write bits here.
void make_read_only(const std::string& path) {
  stdfs::permissions(
      stdfs::u8path(path),
      stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
      stdfs::perm_options::remove);
}

std::error_code win32_error(int code) { return {code, std::system_category()}; }

TEST(FsErrorKinds, DecideTheAnswersStatus) {
  struct Case {
    std::error_code ec;
    ErrorKind kind;
    http::status status;
  };
  const std::vector<Case> cases = {
#ifdef _WIN32
      {win32_error(2), ErrorKind::not_found, http::status::not_found},
      {win32_error(3), ErrorKind::not_found, http::status::not_found},
      {win32_error(5), ErrorKind::permission_denied, http::status::forbidden},
      {win32_error(32), ErrorKind::sharing_violation, http::status::internal_server_error},
      // Codes that the standard library reads as "not found" or "not permitted": a bad name,
      // a network path or name that is gone, a bad path, a missing privilege, a folder that
      // cannot be made.
      {win32_error(123), ErrorKind::other, http::status::internal_server_error},
      {win32_error(53), ErrorKind::other, http::status::internal_server_error},
      {win32_error(67), ErrorKind::other, http::status::internal_server_error},
      {win32_error(161), ErrorKind::other, http::status::internal_server_error},
      {win32_error(1314), ErrorKind::other, http::status::internal_server_error},
      {win32_error(82), ErrorKind::other, http::status::internal_server_error},
      {win32_error(183), ErrorKind::other, http::status::internal_server_error},
#else
      {std::error_code(ENOENT, std::system_category()), ErrorKind::not_found,
       http::status::not_found},
      {std::error_code(EACCES, std::system_category()), ErrorKind::permission_denied,
       http::status::forbidden},
      {std::error_code(EPERM, std::system_category()), ErrorKind::permission_denied,
       http::status::forbidden},
      {std::error_code(EEXIST, std::system_category()), ErrorKind::other,
       http::status::internal_server_error},
      {std::error_code(EBUSY, std::system_category()), ErrorKind::other,
       http::status::internal_server_error},
#endif
      // Errors of the program's own, such as a path refused for its NUL byte.
      {std::make_error_code(std::errc::no_such_file_or_directory), ErrorKind::not_found,
       http::status::not_found},
      {std::make_error_code(std::errc::invalid_argument), ErrorKind::other,
       http::status::internal_server_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ec.message() + " (" + std::to_string(c.ec.value()) + ")");
    EXPECT_EQ(error_kind(c.ec), c.kind);
    EXPECT_EQ(server::io_error(c.ec).status, c.status);
  }
}

TEST(FsErrorKinds, ANameTheSystemRefusesIsNoMissingFile) {
  test::TempDir tmp;
  auto missing = stat_path(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(server::io_error(missing.error()).status, http::status::not_found);
#ifdef _WIN32
  auto refused = stat_path(tmp / "a?b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value(), 123);
  EXPECT_EQ(server::io_error(refused.error()).status, http::status::internal_server_error);
#endif
}

// Wine has no deletion with POSIX semantics (FileDispositionInfoEx is refused as an invalid
// parameter), so it keeps a read-only file as a file system without that deletion does.
bool read_only_files_delete() { return !test::under_wine(); }

TEST(FsRemove, ReadOnlyFilesAloneAndInATree) {
  test::TempDir tmp;
  const std::string alone = tmp / "alone.txt";
  put_file(alone, "x");
  make_read_only(alone);
  const std::string tree = tmp / "tree";
  stdfs::create_directories(stdfs::u8path(tree + test::TempDir::kSep + "sub"));
  const std::string inner = tree + test::TempDir::kSep + "sub" + test::TempDir::kSep + "inner.txt";
  put_file(inner, "y");
  make_read_only(inner);

  auto alone_ec = remove_file(alone);
  auto tree_ec = remove_tree(tree);
  if (read_only_files_delete()) {
    EXPECT_FALSE(alone_ec) << alone_ec.message();
    EXPECT_FALSE(tree_ec) << tree_ec.message();
    EXPECT_FALSE(exists(alone));
    EXPECT_FALSE(exists(tree));
  } else {
    // The first refusal is the answer, not the retry's.
    EXPECT_EQ(alone_ec, win32_error(5));
    EXPECT_EQ(tree_ec, win32_error(5));
    EXPECT_EQ(server::io_error(alone_ec).status, http::status::forbidden);
    EXPECT_TRUE(exists(alone));
    EXPECT_TRUE(exists(inner));
  }
}

TEST(FsRename, ReplacesAFileHeldOpen) {
  if (test::under_wine()) {
    GTEST_SKIP() << "Wine refuses to rename onto a file another handle holds open and has no "
                    "rename with POSIX semantics (FileRenameInfoEx)";
  }
  test::TempDir tmp;
  const std::string part = tmp / "a.txt.qor-part";
  const std::string target = tmp / "a.txt";
  put_file(part, "new");
  put_file(target, "old");
  {
    // A download still reading the old content does not keep the new one out.
    auto reader = open_read(target);
    ASSERT_TRUE(reader);
    auto ec = replace_rename(part, target);
    EXPECT_FALSE(ec) << ec.message();
  }
  EXPECT_EQ(file_text(target), "new");
  EXPECT_FALSE(exists(part));
}

TEST(FsRename, NeverReplacesAFolder) {
  test::TempDir tmp;
  const std::string part = tmp / "folder.qor-part";
  const std::string folder = tmp / "folder";
  stdfs::create_directory(stdfs::u8path(folder));
  put_file(folder + test::TempDir::kSep + "kept", "k");
  put_file(part, "body");
  EXPECT_TRUE(replace_rename(part, folder));
  EXPECT_EQ(file_text(part), "body");
  EXPECT_EQ(file_text(folder + test::TempDir::kSep + "kept"), "k");
}

#ifdef _WIN32
TEST(FsRename, ReadOnlyTargetStays) {
  if (test::under_wine()) GTEST_SKIP() << "Wine's rename replaces a read-only file";
  test::TempDir tmp;
  const std::string part = tmp / "a.txt.qor-part";
  const std::string target = tmp / "a.txt";
  put_file(part, "new");
  put_file(target, "old");
  make_read_only(target);
  EXPECT_EQ(replace_rename(part, target), win32_error(5));
  EXPECT_EQ(file_text(target), "old");
  EXPECT_EQ(file_text(part), "new");
}
#endif

TEST(FsCopy, DataCountAndTimeOfTheLastWrite) {
  test::TempDir tmp;
  const std::string src = tmp / "src.bin";
  put_file(src, std::string("a\0b\r\nc", 6));
  const auto old = stdfs::last_write_time(stdfs::u8path(src)) - std::chrono::hours(24 * 400);
  stdfs::last_write_time(stdfs::u8path(src), old);
  const std::string dst = tmp / "dst.bin";
  put_file(dst, "a longer old content");

  auto done = copy_file(src, dst);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_FALSE(done->meta.is_dir);
  EXPECT_EQ(done->copied, 6u);
  EXPECT_EQ(file_text(dst), std::string("a\0b\r\nc", 6));
  EXPECT_EQ(stat_path(dst)->modified, stat_path(src)->modified);

  auto folder = copy_file(tmp.path(), tmp / "unused");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->meta.is_dir);
  EXPECT_FALSE(exists(tmp / "unused"));
#ifdef _WIN32
  // A device is no file to copy: its reads would never end.
  auto device = copy_file("NUL", tmp / "unused");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), win32_error(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(exists(tmp / "unused"));
#endif
}

#ifdef _WIN32
DWORD attributes_of(const std::string& path) {
  return ::GetFileAttributesW(stdfs::u8path(path).c_str());
}

void add_attributes(const std::string& path, DWORD more) {
  ASSERT_TRUE(::SetFileAttributesW(stdfs::u8path(path).c_str(), attributes_of(path) | more));
}

TEST(FsCopy, CarriesAttributesAndLeavesHiddenOrReadOnlyTargets) {
  test::TempDir tmp;
  const std::string src = tmp / "src.txt";
  put_file(src, "new");
  add_attributes(src, FILE_ATTRIBUTE_HIDDEN);
  auto done = copy_file(src, tmp / "copy.txt");
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->copied, 3u);
  EXPECT_NE(attributes_of(tmp / "copy.txt") & FILE_ATTRIBUTE_HIDDEN, 0u);

  for (DWORD mark : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_READONLY}}) {
    SCOPED_TRACE(mark);
    const std::string target = tmp / ("target-" + std::to_string(mark));
    put_file(target, "old");
    add_attributes(target, mark);
    auto refused = copy_file(tmp / "copy.txt", target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), win32_error(5));
    EXPECT_EQ(file_text(target), "old");
  }
}

TEST(FsCopy, AHiddenTargetEndsTheWalk) {
  test::TempDir tmp;
  const std::string src = tmp / "src";
  stdfs::create_directory(stdfs::u8path(src));
  put_file(src + "\\a.txt", "a");
  put_file(src + "\\b.txt", "b");
  const std::string dst = tmp / "dst";
  stdfs::create_directory(stdfs::u8path(dst));
  put_file(dst + "\\a.txt", "old");
  add_attributes(dst + "\\a.txt", FILE_ATTRIBUTE_HIDDEN);

  wire::TransferStats stats{};
  EXPECT_EQ(files::copy_tree(src, dst, stats), win32_error(5));
  EXPECT_EQ(stats.files, 0u);
  EXPECT_EQ(file_text(dst + "\\a.txt"), "old");
  EXPECT_FALSE(exists(dst + "\\b.txt"));
}

// Changes the process's current folder for one test and puts it back.
class InFolder {
 public:
  explicit InFolder(const std::string& path) : old_(stdfs::current_path()) {
    stdfs::current_path(stdfs::u8path(path));
  }
  ~InFolder() { stdfs::current_path(old_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  stdfs::path old_;
};

TEST(FsBareDrive, NamesTheDrivesCurrentFolder) {
  test::TempDir tmp;
  put_file(tmp / "here.txt", "12345");
  stdfs::create_directory(stdfs::u8path(tmp / "sub"));
  const std::string drive = tmp.path().substr(0, 2);
  ASSERT_EQ(drive[1], ':') << tmp.path();
  InFolder in(tmp.path());

  auto entries = files::list_dir_blocking(drive);
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].path, drive + "sub");
  EXPECT_TRUE((*entries)[0].is_dir);
  EXPECT_EQ((*entries)[1].path, drive + "here.txt");
  EXPECT_EQ((*entries)[1].size, 5u);
}
#endif

TEST(FsBareDrive, JoinRule) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  };
  const Case cases[] = {
#ifdef _WIN32
      {"C:", "a", "C:a"},     {"z:", "a", "z:a"},   {"C:\\", "a", "C:\\a"}, {"C:/", "a", "C:/a"},
      {"dir", "a", "dir\\a"}, {"1:", "a", "1:\\a"}, {"AB:", "a", "AB:\\a"},
#else
      {"C:", "a", "C:/a"},
      {"dir", "a", "dir/a"},
      {"dir/", "a", "dir/a"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(path_join(c.dir, c.name), c.joined) << c.dir;
}

// Wine does not hold paths to the classic limit of 260 characters, so this shows only that the
// walks reach, copy and remove what lies beyond it.
TEST(FsLongPaths, ATreeDeeperThanTheClassicLimit) {
  test::TempDir tmp;
  const std::string level(60, 'd');
  std::string deepest = tmp / "top";
  while (deepest.size() < 320) deepest = path_join(deepest, level);
  ASSERT_FALSE(make_dirs(deepest));
  const std::string file = path_join(deepest, std::string(44, 'f'));
  {
    auto out = create_truncate(file);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_FALSE(write_all(*out, "long", 4));
    ASSERT_FALSE(close_file(*out));
  }

  auto listed = files::list_dir_blocking(deepest);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].path, file);
  EXPECT_EQ((*listed)[0].size, 4u);

  wire::TransferStats stats{};
  ASSERT_FALSE(files::copy_tree(tmp / "top", tmp / "copy", stats));
  EXPECT_EQ(stats.files, 1u);
  EXPECT_EQ(stats.bytes, 4u);
  std::string copied = tmp / "copy";
  copied.append(file, (tmp / "top").size());
  auto meta = stat_path(copied);
  ASSERT_TRUE(meta) << copied;
  EXPECT_EQ(meta->size, 4u);

  EXPECT_FALSE(remove_tree(tmp / "top"));
  EXPECT_FALSE(remove_tree(tmp / "copy"));
  EXPECT_FALSE(stat_path(tmp / "top"));
  EXPECT_FALSE(stat_path(tmp / "copy"));
}

}  // namespace
}  // namespace qor::platform
