// Implements platform/fs.hpp with the POSIX file calls.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs.hpp"
#include "platform/posix.hpp"

namespace qor::platform {

using posix::last_error;

namespace {

std::error_code nul_refused() { return std::make_error_code(std::errc::invalid_argument); }

FileMeta meta_of(const struct stat& st) {
  FileMeta m;
  m.is_dir = S_ISDIR(st.st_mode);
  m.is_link = S_ISLNK(st.st_mode);
  m.size = m.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
  m.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  m.has_modified = true;
  m.key = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return m;
}

class Dir {
 public:
  explicit Dir(DIR* d) : d_(d) {}
  ~Dir() {
    if (d_ != nullptr) ::closedir(d_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

// Opening a FIFO waits for its other end, for ever when none comes: opened without waiting, one
// for writing with no reader fails at once (ENXIO). Reads and writes then block as usual.
int open_without_waiting(const char* path, int flags, mode_t mode = 0) {
  int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return fd;
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

bool is_dot_or_dotdot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

}  // namespace

Expected<FileMeta, std::error_code> stat_path(const std::string& path) {
  if (holds_nul(path)) return unexpected(nul_refused());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unexpected(last_error());
  return meta_of(st);
}

Expected<FileMeta, std::error_code> stat_link(const std::string& path) {
  if (holds_nul(path)) return unexpected(nul_refused());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return unexpected(last_error());
  return meta_of(st);
}

Expected<FileMeta, std::error_code> stat_open(const FileHandle& file) {
  struct stat st {};
  if (::fstat(file.native(), &st) != 0) return unexpected(last_error());
  return meta_of(st);
}

Expected<std::vector<DirItem>, std::error_code> read_dir(const std::string& path) {
  if (holds_nul(path)) return unexpected(nul_refused());
  Dir dir(::opendir(path.c_str()));
  if (dir.get() == nullptr) return unexpected(last_error());
  const int dfd = ::dirfd(dir.get());
  std::vector<DirItem> out;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return unexpected(last_error());
      break;
    }
    if (is_dot_or_dotdot(e->d_name)) continue;
    DirItem item;
    item.name = e->d_name;
    // Relative to the open folder: the same answer as a query by the joined path, without
    // resolving the folder's path once per entry.
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, 0) == 0) {
      item.has_meta = true;
      item.meta = meta_of(st);
    } else {
      item.meta_error = last_error();
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat lst {};
        if (::fstatat(dfd, e->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0) {
          type = S_ISLNK(lst.st_mode) ? DT_LNK : S_ISDIR(lst.st_mode) ? DT_DIR : DT_REG;
        }
      }
      item.listed_dir = type == DT_DIR;
      item.listed_link = type == DT_LNK;
    }
    out.push_back(std::move(item));
  }
  return out;
}

Expected<FileHandle, std::error_code> open_read(const std::string& path) {
  if (holds_nul(path)) return unexpected(nul_refused());
  int fd = open_without_waiting(path.c_str(), O_RDONLY);
  if (fd < 0) return unexpected(last_error());
  return FileHandle(fd);
}

namespace {

Expected<OpenedFile, std::error_code> meta_of_open(int fd) {
  OpenedFile out{FileHandle(fd), {}};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unexpected(last_error());
  out.meta = meta_of(st);
  return out;
}

}  // namespace

Expected<OpenedFile, std::error_code> open_read_meta(const std::string& path) {
  if (holds_nul(path)) return unexpected(nul_refused());
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return unexpected(last_error());
  return meta_of_open(fd);
}

Expected<OpenedFile, std::error_code> open_read_meta_cached(const std::string& path) {
  if (holds_nul(path)) return unexpected(nul_refused());
  struct open_how how {};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_CACHED;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0) {
    // EAGAIN: a name is not in the cache. ENOSYS, EINVAL: a system without the flag.
    if (errno == EAGAIN || errno == ENOSYS || errno == EINVAL) {
      return unexpected(std::make_error_code(std::errc::operation_would_block));
    }
    return unexpected(last_error());
  }
  return meta_of_open(static_cast<int>(fd));
}

Expected<FileHandle, std::error_code> create_truncate(const std::string& path) {
  if (holds_nul(path)) return unexpected(nul_refused());
  int fd = open_without_waiting(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return unexpected(last_error());
  return FileHandle(fd);
}

std::error_code write_all(const FileHandle& file, const char* data, std::size_t size) {
  // Writes of a megabyte and more into the page cache run several times slower than the same
  // bytes in pieces that stay in the processor's cache.
  constexpr std::size_t kPiece = 128 << 10;
  while (size > 0) {
    ssize_t n = ::write(file.native(), data, std::min(size, kPiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code close_file(FileHandle& file) {
  int fd = file.release();
  if (fd < 0) return {};
  // Linux closes the descriptor even when close reports an error; it must not be retried.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

std::error_code adopt_mode(const FileHandle& file, const std::string& path) {
  if (holds_nul(path)) return nul_refused();
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0 || S_ISDIR(target.st_mode)) return {};
  struct stat own {};
  if (::fstat(file.native(), &own) != 0) return last_error();
  if ((own.st_mode & 0777) == (target.st_mode & 0777)) return {};
  if (::fchmod(file.native(), target.st_mode & 0777) != 0) return last_error();
  return {};
}

std::error_code replace_rename(const std::string& from, const std::string& to) {
  if (holds_nul(from) || holds_nul(to)) return nul_refused();
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code remove_file(const std::string& path) {
  if (holds_nul(path)) return nul_refused();
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

namespace {

// Empties the folder open as `dfd` (which this call closes) depth first, one open folder per
// level; links are unlinked, never followed.
std::error_code empty_folder(int dfd) {
  struct Level {
    DIR* dir;
    std::string child;  // the folder being emptied below this level, removed when we return
  };
  std::vector<Level> stack;
  DIR* first = ::fdopendir(dfd);
  if (first == nullptr) {
    auto ec = last_error();
    ::close(dfd);
    return ec;
  }
  stack.push_back({first, {}});
  std::error_code ec;
  while (!stack.empty() && !ec) {
    Level& top = stack.back();
    errno = 0;
    const dirent* e = ::readdir(top.dir);
    if (e == nullptr) {
      if (errno != 0) {
        ec = last_error();
        break;
      }
      ::closedir(top.dir);
      stack.pop_back();
      if (!stack.empty()) {
        Level& parent = stack.back();
        if (::unlinkat(::dirfd(parent.dir), parent.child.c_str(), AT_REMOVEDIR) != 0) {
          ec = last_error();
        }
      }
      continue;
    }
    if (is_dot_or_dotdot(e->d_name)) continue;
    const int pfd = ::dirfd(top.dir);
    if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) {
      if (::unlinkat(pfd, e->d_name, 0) != 0) ec = last_error();
      continue;
    }
    int cfd = ::openat(pfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (cfd < 0) {
      // Not a folder after all (a link, or a file on a system without d_type).
      if (errno == ENOTDIR || errno == ELOOP) {
        if (::unlinkat(pfd, e->d_name, 0) != 0) ec = last_error();
      } else {
        ec = last_error();
      }
      continue;
    }
    DIR* child = ::fdopendir(cfd);
    if (child == nullptr) {
      ec = last_error();
      ::close(cfd);
      break;
    }
    top.child = e->d_name;
    stack.push_back({child, {}});
  }
  for (auto& l : stack) ::closedir(l.dir);
  return ec;
}

}  // namespace

std::error_code remove_tree(const std::string& given) {
  if (holds_nul(given)) return nul_refused();
  // A trailing "/" would make the system resolve a link to a folder, and the walk would then
  // empty the folder the link leads to.
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    auto ec = last_error();
    // A link to a folder goes as a link; the folder it leads to stays untouched.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return remove_file(path);
    return ec;
  }
  if (auto ec = empty_folder(dfd)) return ec;
  if (::rmdir(path.c_str()) != 0) return last_error();
  return {};
}

std::error_code make_dirs(const std::string& path) {
  if (holds_nul(path)) return nul_refused();
  if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  // Outermost missing folder first: try the whole path, and on a missing parent go up.
  std::vector<std::size_t> ends;
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return {};  // the root
  for (;;) {
    std::string cur = path.substr(0, end);
    if (::mkdir(cur.c_str(), 0777) == 0) break;
    int err = errno;
    if (err == EEXIST) {
      struct stat st {};
      if (::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) break;
      return {EEXIST, std::system_category()};
    }
    if (err != ENOENT) return {err, std::system_category()};
    std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return {err, std::system_category()};
    ends.push_back(end);
    end = slash;
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return {err, std::system_category()};
  }
  while (!ends.empty()) {
    std::string cur = path.substr(0, ends.back());
    ends.pop_back();
    if (::mkdir(cur.c_str(), 0777) != 0) {
      int err = errno;
      struct stat st {};
      if (err == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return {err, std::system_category()};
    }
  }
  return {};
}

namespace {

// Copies until the end of `in`, giving the bytes written; `expected` (the size at open) saves the
// final call that would only report the end.
Expected<std::uint64_t, std::error_code> copy_data(int in, int out, std::uint64_t expected) {
  std::uint64_t copied = 0;
  bool try_range = true;
  for (;;) {
    if (expected != 0 && copied == expected) return copied;
    ssize_t n = -1;
    if (try_range) {
      n = ::copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EPERM)) {
        try_range = false;
        continue;
      }
    } else {
      n = ::sendfile(out, in, nullptr, 1u << 30);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        // Neither call takes these descriptors: copy through a buffer.
        std::vector<char> buf(1 << 20);
        for (;;) {
          ssize_t r = ::read(in, buf.data(), buf.size());
          if (r < 0) {
            if (errno == EINTR) continue;
            return unexpected(last_error());
          }
          if (r == 0) return copied;
          std::size_t left = static_cast<std::size_t>(r);
          const char* p = buf.data();
          while (left > 0) {
            ssize_t w = ::write(out, p, left);
            if (w < 0) {
              if (errno == EINTR) continue;
              return unexpected(last_error());
            }
            p += w;
            left -= static_cast<std::size_t>(w);
            copied += static_cast<std::uint64_t>(w);
          }
        }
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_error());
    }
    if (n == 0) return copied;
    copied += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

Expected<CopiedFile, std::error_code> copy_file(const std::string& from, const std::string& to) {
  if (holds_nul(from) || holds_nul(to)) return unexpected(nul_refused());
  FileHandle in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in.is_open()) {
    auto ec = last_error();
    // A folder that cannot be opened may still be one: the caller decides what that means.
    auto m = stat_path(from);
    if (m && m->is_dir) return CopiedFile{*m, 0};
    return unexpected(ec);
  }
  struct stat src {};
  if (::fstat(in.native(), &src) != 0) return unexpected(last_error());
  CopiedFile result{meta_of(src), 0};
  if (S_ISDIR(src.st_mode)) return result;
  // A device or a pipe has no end to copy up to. (On the regular files that remain, the
  // O_NONBLOCK of the open changes nothing.)
  if (!S_ISREG(src.st_mode)) return unexpected(std::error_code(EOPNOTSUPP, std::system_category()));
  // Opened without truncation first: when the target is the source itself (through a link or a
  // second name) truncating it would destroy the data to be copied.
  FileHandle out(open_without_waiting(to.c_str(), O_WRONLY | O_CREAT, 0666));
  if (!out.is_open()) return unexpected(last_error());
  struct stat dst {};
  if (::fstat(out.native(), &dst) != 0) return unexpected(last_error());
  if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    return unexpected(std::error_code(EBUSY, std::system_category()));
  }
  if (dst.st_size != 0 && ::ftruncate(out.native(), 0) != 0) return unexpected(last_error());
  auto copied = copy_data(in.native(), out.native(), static_cast<std::uint64_t>(src.st_size));
  if (!copied) return unexpected(copied.error());
  result.copied = *copied;
  if ((dst.st_mode & 07777) != (src.st_mode & 07777) &&
      ::fchmod(out.native(), src.st_mode & 07777) != 0) {
    return unexpected(last_error());
  }
  const struct timespec times[2] = {src.st_atim, src.st_mtim};
  if (::futimens(out.native(), times) != 0) return unexpected(last_error());
  FileHandle done = std::move(out);
  if (auto ec = close_file(done)) return unexpected(ec);
  return result;
}

}  // namespace qor::platform
