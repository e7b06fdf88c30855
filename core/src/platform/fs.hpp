#pragma once
// File-system calls of the file service. One implementation per system; paths are UTF-8 text
// handed to the system unchanged.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/expected.hpp"
#include "platform/file_handle.hpp"

namespace qor::platform {

// A path holding a NUL byte would be cut short at the system call and name another file. Every
// call of the platform seam that takes a path refuses one with std::errc::invalid_argument.
inline bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// What a file-system error means to a caller choosing an answer. Windows names these by its own
// codes: the standard library's reading of them is wider (a name the system refuses reads as
// "not found" there), so the codes themselves decide.
enum class ErrorKind { not_found, permission_denied, sharing_violation, other };

inline ErrorKind error_kind(const std::error_code& ec) {
#ifdef _WIN32
  if (ec.category() == std::system_category()) {
    switch (ec.value()) {
      case 2:  // ERROR_FILE_NOT_FOUND
      case 3:  // ERROR_PATH_NOT_FOUND
        return ErrorKind::not_found;
      case 5:  // ERROR_ACCESS_DENIED
        return ErrorKind::permission_denied;
      case 32:  // ERROR_SHARING_VIOLATION
        return ErrorKind::sharing_violation;
      default:
        return ErrorKind::other;
    }
  }
#endif
  if (ec == std::errc::no_such_file_or_directory) return ErrorKind::not_found;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    return ErrorKind::permission_denied;
  }
  return ErrorKind::other;
}

// What a folder walk needs to recognise a folder it has entered before (device and inode here,
// volume serial and file index on Windows).
struct FolderKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FolderKey&, const FolderKey&) = default;
};

struct FileMeta {
  bool is_dir = false;
  bool is_link = false;  // only from a query that does not follow links
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970, the fraction dropped (floor)
  bool has_modified = false;
  FolderKey key;
};

// Metadata of a path, following links (of the final target).
Expected<FileMeta, std::error_code> stat_path(const std::string& path);
// Metadata of a path itself: a link is reported as a link.
Expected<FileMeta, std::error_code> stat_link(const std::string& path);
Expected<FileMeta, std::error_code> stat_open(const FileHandle& file);

// One name of a folder, with the metadata of the path it names (links followed). `has_meta` is
// false when that query failed; then `listed_dir` and `listed_link` are what the folder itself
// records for the name, and `meta_error` why the query failed. Where the folder records a size
// and a time of the last write as well (Windows), `has_listed_meta` is true and they are in
// `listed_size` and `listed_modified`.
struct DirItem {
  std::string name;  // as the system gives it: bytes, not necessarily UTF-8
  bool has_meta = false;
  FileMeta meta;
  std::error_code meta_error;
  bool listed_dir = false;
  bool listed_link = false;
  bool has_listed_meta = false;
  std::uint64_t listed_size = 0;
  std::int64_t listed_modified = 0;  // seconds since 1970, as FileMeta::modified
};

// The names of a folder without "." and "..", in the order the system returns them, each with
// its metadata. An error of the folder itself (or while fetching a name) fails the whole call.
Expected<std::vector<DirItem>, std::error_code> read_dir(const std::string& path);

// Opens an existing file for reading without waiting on it (a FIFO, for instance).
Expected<FileHandle, std::error_code> open_read(const std::string& path);
// An open file with the metadata of what was opened, from one open and one fstat.
struct OpenedFile {
  FileHandle file;
  FileMeta meta;
};
// Opens an existing file or folder for reading, links followed, without waiting on it (a FIFO,
// for instance). The descriptor stays non-blocking, which reads of a regular file ignore.
Expected<OpenedFile, std::error_code> open_read_meta(const std::string& path);
// The same, only when no step needs the disk: every name of the path already in the system's
// caches. Fails with std::errc::operation_would_block when a step would have to wait, or where
// the system cannot tell.
Expected<OpenedFile, std::error_code> open_read_meta_cached(const std::string& path);
// Creates or truncates a file for writing.
Expected<FileHandle, std::error_code> create_truncate(const std::string& path);
// Writes all of `data`.
std::error_code write_all(const FileHandle& file, const char* data, std::size_t size);
// Closes the file, reporting the error of the last pending writes.
std::error_code close_file(FileHandle& file);

// Gives the open file the read, write and execute bits of the file at `path` (links followed),
// when one is there, so that a file that replaces it keeps its access rights. Special bits such
// as set-user-ID are never carried over to the new content.
std::error_code adopt_mode(const FileHandle& file, const std::string& path);

// Renames `from` onto `to`, replacing a file already there (never a folder).
std::error_code replace_rename(const std::string& from, const std::string& to);
// Removes one file, or one link without touching what it points to.
std::error_code remove_file(const std::string& path);
// Removes a folder with everything in it; links inside are removed as links, never entered.
// Stops at the first failure, leaving the rest in place.
std::error_code remove_tree(const std::string& path);
// Creates a folder with every missing ancestor; an existing folder is no error.
std::error_code make_dirs(const std::string& path);

// What a copy_file did: the metadata of its source (links followed) and the data bytes written.
struct CopiedFile {
  FileMeta meta;
  std::uint64_t copied = 0;
};
// Copies the data of the file `from` onto `to` (created or replaced), then gives `to` the mode
// and modification time of `from`. When `from` is a folder, nothing is copied and no error
// reported, so that a walk learns what an entry is and copies it with one open.
Expected<CopiedFile, std::error_code> copy_file(const std::string& from, const std::string& to);

}  // namespace qor::platform
