// Implements platform/fs.hpp with the wide Win32 file calls. Paths arrive as UTF-8 and are
// widened here (win32::wide_path); FileHandle holds a HANDLE, as platform/file_handle.hpp names
// it with NativeFile (a header that still stores an int descriptor cannot carry one).
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/fs.hpp"
#include "platform/win32.hpp"

namespace qor::platform {

using win32::Handle;
using win32::last_error;
using win32::os_error;
using win32::wide_path;

namespace {

// Every open shares reading, writing and deleting with others, as a POSIX open does: a file
// being read can still be replaced by a rename or removed.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A symbolic link or a junction: a reparse point that stands for another name. Other reparse
// points (deduplicated or cloud files) are the file itself.
bool is_link_tag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

Expected<FileMeta, std::error_code> meta_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return unexpected(last_error());
  DWORD tag = 0;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tags{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tags, sizeof tags)) {
      tag = tags.ReparseTag;
    }
  }
  FileMeta m;
  m.is_link = is_link_tag(info.dwFileAttributes, tag);
  m.is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !m.is_link;
  m.size =
      m.is_dir ? 0 : (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  m.modified = win32::unix_seconds(info.ftLastWriteTime);
  m.has_modified = true;
  m.key = {info.dwVolumeSerialNumber,
           (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return m;
}

// Opens for metadata only: no read access is needed, so a file that denies reading still
// answers, as stat does. BACKUP_SEMANTICS lets folders open too.
Expected<Handle, std::error_code> open_wide_for_query(const std::wstring& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  Handle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         flags, nullptr));
  if (!h.valid()) return unexpected(last_error());
  return h;
}

Expected<Handle, std::error_code> open_for_query(const std::string& path, bool follow) {
  auto wide = wide_path(path);
  if (!wide) return unexpected(wide.error());
  return open_wide_for_query(*wide, follow);
}

Expected<FileMeta, std::error_code> query(const std::string& path, bool follow) {
  auto h = open_for_query(path, follow);
  if (!h) return unexpected(h.error());
  return meta_of_handle(h->get());
}

// The metadata of a path already in the system's form, links followed.
Expected<FileMeta, std::error_code> meta_following(const std::wstring& path) {
  auto h = open_wide_for_query(path, true);
  if (!h) return unexpected(h.error());
  return meta_of_handle(h->get());
}

Expected<Handle, std::error_code> open_existing(const std::string& path, DWORD access) {
  auto wide = wide_path(path);
  if (!wide) return unexpected(wide.error());
  Handle h(::CreateFileW(wide->c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return unexpected(last_error());
  return h;
}

bool ends_in_sep(const std::wstring& p) { return !p.empty() && win32::is_sep(p.back()); }

bool is_bare_drive(const std::wstring& p) {
  return p.size() == 2 && p[1] == L':' &&
         ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z'));
}

// A folder's path and a name in it, as the system takes them: "C:" is the current folder of
// drive C and "C:name" an entry of it, and a child may pass the classic limit that its folder
// stays within.
Expected<std::wstring, std::error_code> child(const std::wstring& dir, const wchar_t* name) {
  std::wstring out = dir;
  if (!ends_in_sep(out) && !is_bare_drive(out)) out.push_back(L'\\');
  out.append(name);
  return win32::long_form(std::move(out));
}

bool is_dot_or_dotdot(const wchar_t* n) {
  return n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0'));
}

class Find {
 public:
  explicit Find(HANDLE h) : h_(h) {}
  ~Find() {
    if (h_ != INVALID_HANDLE_VALUE) ::FindClose(h_);
  }
  Find(const Find&) = delete;
  Find& operator=(const Find&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Fails as FindFirstFileExW does, with the reason as the thread's last error.
HANDLE find_first(const std::wstring& dir, WIN32_FIND_DATAW& data) {
  auto pattern = child(dir, L"*");
  if (!pattern) {
    ::SetLastError(static_cast<DWORD>(pattern.error().value()));
    return INVALID_HANDLE_VALUE;
  }
  return ::FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                            nullptr, FIND_FIRST_EX_LARGE_FETCH);
}

}  // namespace

Expected<FileMeta, std::error_code> stat_path(const std::string& path) { return query(path, true); }

Expected<FileMeta, std::error_code> stat_link(const std::string& path) {
  return query(path, false);
}

Expected<FileMeta, std::error_code> stat_open(const FileHandle& file) {
  return meta_of_handle(file.native());
}

Expected<std::vector<DirItem>, std::error_code> read_dir(const std::string& path) {
  if (path.empty()) return unexpected(os_error(ERROR_PATH_NOT_FOUND));
  auto wide = wide_path(path);
  if (!wide) return unexpected(wide.error());
  WIN32_FIND_DATAW data{};
  Find find(find_first(*wide, data));
  std::vector<DirItem> out;
  if (find.get() == INVALID_HANDLE_VALUE) {
    // A drive root without a single entry: the system reports that as no file found.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return out;
    return unexpected(last_error());
  }
  for (;;) {
    if (!is_dot_or_dotdot(data.cFileName)) {
      DirItem item;
      item.name = win32::narrow(data.cFileName);
      auto full = child(*wide, data.cFileName);
      auto meta = full ? meta_following(*full)
                       : Expected<FileMeta, std::error_code>(unexpected(full.error()));
      if (meta) {
        item.has_meta = true;
        item.meta = *meta;
      } else {
        item.meta_error = meta.error();
        // dwReserved0 holds the reparse tag when the entry is a reparse point.
        item.listed_link = is_link_tag(data.dwFileAttributes, data.dwReserved0);
        item.listed_dir =
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !item.listed_link;
        item.has_listed_meta = true;
        item.listed_size =
            (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        item.listed_modified = win32::unix_seconds(data.ftLastWriteTime);
      }
      out.push_back(std::move(item));
    }
    if (!::FindNextFileW(find.get(), &data)) {
      if (::GetLastError() == ERROR_NO_MORE_FILES) break;
      return unexpected(last_error());
    }
  }
  return out;
}

Expected<FileHandle, std::error_code> open_read(const std::string& path) {
  auto h = open_existing(path, GENERIC_READ);
  if (!h) return unexpected(h.error());
  return FileHandle(h->release());
}

Expected<OpenedFile, std::error_code> open_read_meta(const std::string& path) {
  auto h = open_existing(path, GENERIC_READ);
  if (!h) return unexpected(h.error());
  auto meta = meta_of_handle(h->get());
  if (!meta) return unexpected(meta.error());
  return OpenedFile{FileHandle(h->release()), *meta};
}

// As with reads, there is no way to open only from the caches here: always the blocking road.
Expected<OpenedFile, std::error_code> open_read_meta_cached(const std::string&) {
  return unexpected(std::make_error_code(std::errc::operation_would_block));
}

Expected<FileHandle, std::error_code> create_truncate(const std::string& path) {
  auto wide = wide_path(path);
  if (!wide) return unexpected(wide.error());
  Handle h(::CreateFileW(wide->c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return unexpected(last_error());
  return FileHandle(h.release());
}

std::error_code write_all(const FileHandle& file, const char* data, std::size_t size) {
  constexpr std::size_t kPiece = 128 << 10;
  while (size > 0) {
    DWORD done = 0;
    const auto piece = static_cast<DWORD>(std::min(size, kPiece));
    if (!::WriteFile(file.native(), data, piece, &done, nullptr)) return last_error();
    if (done == 0) return os_error(ERROR_WRITE_FAULT);
    data += done;
    size -= done;
  }
  return {};
}

std::error_code close_file(FileHandle& file) {
  HANDLE h = file.release();
  if (h == FileHandle::none()) return {};
  if (!::CloseHandle(h)) return last_error();
  return {};
}

std::error_code adopt_mode(const FileHandle&, const std::string& path) {
  // A new file takes its access rights from the folder's inherited entries, as the file it
  // replaces did; there are no mode bits to carry over.
  if (holds_nul(path)) return std::make_error_code(std::errc::invalid_argument);
  return {};
}

namespace {

// mingw-w64's headers name this class only for a newer system than the one built for; its value
// is fixed by the system's interface.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames with POSIX semantics: the target's name is replaced even while another handle holds
// that file open, which the classic rename refuses.
bool rename_posix(const std::wstring& from, const std::wstring& to) {
  Handle h(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return false;
  const std::size_t name_bytes = to.size() * sizeof(wchar_t);
  // FILE_RENAME_INFO ends in the name: its own one character and the terminator are room enough.
  std::vector<std::byte> buf(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, to.c_str(), name_bytes + sizeof(wchar_t));
  return ::SetFileInformationByHandle(h.get(), kFileRenameInfoEx, info,
                                      static_cast<DWORD>(buf.size())) != 0;
}

}  // namespace

std::error_code replace_rename(const std::string& from, const std::string& to) {
  auto wfrom = wide_path(from);
  if (!wfrom) return wfrom.error();
  auto wto = wide_path(to);
  if (!wto) return wto.error();
  if (::MoveFileExW(wfrom->c_str(), wto->c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  auto first = last_error();
  if (first.value() != ERROR_ACCESS_DENIED) return first;
  // A folder is never replaced; a read-only file is refused by both renames.
  DWORD target = ::GetFileAttributesW(wto->c_str());
  if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY) != 0) return first;
  return rename_posix(*wfrom, *wto) ? std::error_code() : first;
}

namespace {

// mingw-w64's headers do not name this class; its value is fixed by the system's interface.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Deletes one file name, a link as a link. DeleteFileW refuses a read-only file; deleting with
// POSIX semantics on a handle of the name itself may pass over that mark. A file system without
// such deletion (FAT) refuses again, and the first refusal is the answer.
std::error_code delete_name(const std::wstring& path) {
  if (::DeleteFileW(path.c_str())) return {};
  auto first = last_error();
  if (first.value() != ERROR_ACCESS_DENIED) return first;
  Handle h(::CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return first;
  FILE_DISPOSITION_INFO_EX info{FILE_DISPOSITION_FLAG_DELETE |
                                FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  if (!::SetFileInformationByHandle(h.get(), kFileDispositionInfoEx, &info, sizeof info)) {
    return first;
  }
  return {};
}

// Removes one name without following it: a link to a folder (symbolic link or junction) is a
// folder entry of its own and goes with RemoveDirectoryW, which never touches its target.
std::error_code remove_one(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return delete_name(path);
  return ::RemoveDirectoryW(path.c_str()) ? std::error_code() : last_error();
}

}  // namespace

std::error_code remove_file(const std::string& path) {
  auto wide = wide_path(path);
  if (!wide) return wide.error();
  // DeleteFileW refuses every folder entry; a link to a folder is still only a link.
  DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return remove_one(*wide, attributes);
    return ::DeleteFileW(wide->c_str()) ? std::error_code() : last_error();
  }
  return delete_name(*wide);
}

std::error_code remove_tree(const std::string& given) {
  auto wide = wide_path(given);
  if (!wide) return wide.error();
  std::wstring root = *wide;
  while (root.size() > 1 && win32::is_sep(root.back()) && root[root.size() - 2] != L':') {
    root.pop_back();
  }
  DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return os_error(ERROR_DIRECTORY);
  // A link to a folder goes as a link; the folder it leads to stays untouched.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return remove_one(root, attributes);

  // Depth first with one open search per level; a folder is removed once its search ends.
  struct Level {
    std::wstring path;
    HANDLE find;
    WIN32_FIND_DATAW data;
    bool first;
  };
  std::vector<Level> stack;
  auto enter = [&stack](std::wstring path) -> std::error_code {
    Level level{std::move(path), INVALID_HANDLE_VALUE, {}, true};
    level.find = find_first(level.path, level.data);
    if (level.find == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
      return last_error();
    }
    stack.push_back(std::move(level));
    return {};
  };
  std::error_code ec = enter(root);
  while (!ec && !stack.empty()) {
    Level& top = stack.back();
    bool have = false;
    if (top.find != INVALID_HANDLE_VALUE) {
      if (top.first) {
        have = true;
        top.first = false;
      } else if (::FindNextFileW(top.find, &top.data)) {
        have = true;
      } else if (::GetLastError() != ERROR_NO_MORE_FILES) {
        ec = last_error();
        break;
      }
    }
    if (!have) {
      if (top.find != INVALID_HANDLE_VALUE) ::FindClose(top.find);
      std::wstring done = std::move(top.path);
      stack.pop_back();
      if (!::RemoveDirectoryW(done.c_str())) ec = last_error();
      continue;
    }
    if (is_dot_or_dotdot(top.data.cFileName)) continue;
    auto path = child(top.path, top.data.cFileName);
    if (!path) {
      ec = path.error();
      break;
    }
    const DWORD a = top.data.dwFileAttributes;
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      ec = enter(std::move(*path));  // may move the stack: `top` is not used after this
    } else {
      ec = remove_one(*path, a);
    }
  }
  for (auto& level : stack) {
    if (level.find != INVALID_HANDLE_VALUE) ::FindClose(level.find);
  }
  return ec;
}

std::error_code make_dirs(const std::string& path) {
  if (holds_nul(path)) return std::make_error_code(std::errc::invalid_argument);
  if (path.empty()) return os_error(ERROR_PATH_NOT_FOUND);
  auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  // Where the path's root ends ("C:", "\\server\share", a leading separator): nothing above it
  // can be created.
  std::size_t root = 0;
  if (path.size() >= 2 && path[1] == ':') {
    root = 2;
  } else if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
    std::size_t seps = 0;
    root = 2;
    while (root < path.size() && seps < 2) {
      if (is_sep(path[root]) && ++seps == 2) break;
      ++root;
    }
  }
  auto create = [](const std::string& dir) -> std::error_code {
    auto wide = wide_path(dir);
    if (!wide) return wide.error();
    if (::CreateDirectoryW(wide->c_str(), nullptr)) return {};
    DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS) {
      DWORD a = ::GetFileAttributesW(wide->c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    }
    return os_error(err);
  };
  // Outermost missing folder first: try the whole path, and on a missing parent go up.
  std::vector<std::size_t> ends;
  std::size_t end = path.size();
  while (end > root && is_sep(path[end - 1])) --end;
  if (end <= root) return {};  // the root itself
  for (;;) {
    auto ec = create(path.substr(0, end));
    if (!ec) break;
    if (ec.value() != ERROR_PATH_NOT_FOUND) return ec;
    std::size_t cut = end;
    while (cut > root && !is_sep(path[cut - 1])) --cut;
    while (cut > root && is_sep(path[cut - 1])) --cut;
    if (cut <= root) return ec;
    ends.push_back(end);
    end = cut;
  }
  while (!ends.empty()) {
    auto ec = create(path.substr(0, ends.back()));
    ends.pop_back();
    if (ec) return ec;
  }
  return {};
}

namespace {

// What CopyFileExW reported of the first stream, the file's data; further streams (alternate
// data streams) are carried along but not counted.
struct StreamCount {
  std::uint64_t bytes = 0;
  bool reported = false;
};

DWORD CALLBACK count_first_stream(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER,
                                  LARGE_INTEGER stream_done, DWORD stream, DWORD, HANDLE, HANDLE,
                                  LPVOID data) {
  if (stream == 1) {
    auto* count = static_cast<StreamCount*>(data);
    count->bytes = static_cast<std::uint64_t>(stream_done.QuadPart);
    count->reported = true;
  }
  return PROGRESS_CONTINUE;
}

}  // namespace

Expected<CopiedFile, std::error_code> copy_file(const std::string& from, const std::string& to) {
  if (holds_nul(from) || holds_nul(to)) {
    return unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  auto in = open_for_query(from, true);
  if (!in) return unexpected(in.error());
  // A pipe or a device would have the copy wait on its other end, or read without end.
  if (::GetFileType(in->get()) != FILE_TYPE_DISK) return unexpected(os_error(ERROR_NOT_SUPPORTED));
  auto src = meta_of_handle(in->get());
  if (!src) return unexpected(src.error());
  in->reset();
  CopiedFile result{*src, 0};
  if (src->is_dir) return result;
  auto wfrom = wide_path(from);
  if (!wfrom) return unexpected(wfrom.error());
  auto wto = wide_path(to);
  if (!wto) return unexpected(wto.error());
  // Windows' CopyFileExW refuses to replace a hidden or read-only file; Wine's replaces it.
  // Refused here as well, so that a copy treats such a target alike wherever it runs.
  DWORD target = ::GetFileAttributesW(wto->c_str());
  if (target != INVALID_FILE_ATTRIBUTES &&
      (target & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)) != 0) {
    return unexpected(os_error(ERROR_ACCESS_DENIED));
  }
  // The system copies the data, the other streams, the attributes and the time of the last
  // write; copying a file onto itself (through a link or a second name) fails as a sharing
  // violation before anything is truncated.
  StreamCount count;
  if (!::CopyFileExW(wfrom->c_str(), wto->c_str(), count_first_stream, &count, nullptr, 0)) {
    return unexpected(last_error());
  }
  if (count.reported) {
    result.copied = count.bytes;
  } else {
    // Wine's CopyFileExW never calls the progress routine: the copy's own size is what it wrote.
    auto made = meta_following(*wto);
    result.copied = made ? made->size : src->size;
  }
  return result;
}

}  // namespace qor::platform
