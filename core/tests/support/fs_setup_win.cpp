#include <windows.h>
// After windows.h, which the security headers build on.
#include <aclapi.h>

#include <filesystem>
#include <string>

#include "support/fs_setup.hpp"

namespace qor::test {

namespace {

std::wstring wide(const std::string& utf8) { return std::filesystem::u8path(utf8).wstring(); }

// FILETIME counts 100-nanosecond ticks from 1601-01-01.
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kTicksTo1970 = 116444736000000000;

}  // namespace

bool set_modified(const std::string& path, std::int64_t seconds, long nanos) {
  HANDLE h = ::CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::int64_t ticks = kTicksTo1970 + seconds * kTicksPerSecond + nanos / 100;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const bool ok = ::SetFileTime(h, nullptr, nullptr, &ft) != 0;
  ::CloseHandle(h);
  return ok;
}

bool make_link(const std::string& target, const std::string& link, bool folder) {
  const std::wstring at = wide(link);
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(at.c_str(), wide(target).c_str(), flags)) return false;
  // The attributes of the name itself, not of its target: a link to nothing is still there.
  const DWORD attributes = ::GetFileAttributesW(at.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool deny_new_entries(const std::string& folder) {
  std::wstring path = wide(folder);
  PACL current = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &current, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  bool ok = ::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size) != 0;
  PACL denying = nullptr;
  if (ok) {
    EXPLICIT_ACCESS_W deny{};
    deny.grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
    deny.grfAccessMode = DENY_ACCESS;
    deny.grfInheritance = NO_INHERITANCE;
    ::BuildTrusteeWithSidW(&deny.Trustee, everyone);
    ok = ::SetEntriesInAclW(1, &deny, current, &denying) == ERROR_SUCCESS;
  }
  if (ok) {
    ok = ::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, denying, nullptr) == ERROR_SUCCESS;
  }
  if (denying != nullptr) ::LocalFree(denying);
  ::LocalFree(descriptor);
  return ok;
}

}  // namespace qor::test
