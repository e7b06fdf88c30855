// Implements platform/system.hpp with Win32.
#include <aclapi.h>
#include <bcrypt.h>
#include <iphlpapi.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>
#include <winsock2.h>
#include <winternl.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "platform/system.hpp"
#include "platform/win32.hpp"

namespace qor::platform {

using win32::Handle;
using win32::last_error;
using win32::os_error;

std::string_view os_name() { return "windows"; }
std::string_view path_sep() { return "\\"; }

std::optional<std::string> env_text(const char* name) {
  auto wname = win32::widen(name);
  if (!wname) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n =
        ::GetEnvironmentVariableW(wname->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Set and empty reads as 0 too, without an error.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
  // A value with an unpaired surrogate is not text: the caller treats it as unset.
  const int len = static_cast<int>(value.size());
  int need = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), len, nullptr, 0,
                                   nullptr, nullptr);
  if (need <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(need), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), len, out.data(), need, nullptr,
                        nullptr);
  return out;
}

std::string host_name() {
  if (auto v = env_text("COMPUTERNAME")) return *v;
  if (auto v = env_text("HOSTNAME")) return *v;
  return "windows";
}

std::vector<std::string> drive_roots() {
  // The letters the system has drives for, each kept only when it answers a query: a drive
  // without a medium (an empty card reader) has a letter but no root to list.
  const DWORD letters = ::GetLogicalDrives();
  std::vector<std::string> out;
  for (int i = 0; i < 26; ++i) {
    if ((letters & (DWORD{1} << i)) == 0) continue;
    std::string root = {static_cast<char>('A' + i), ':', '\\'};
    if (stat_path(root)) out.push_back(std::move(root));
  }
  return out;
}

std::vector<std::string> tailscale_ipv4s() {
  // Asked afresh on every call: the system's change notices arrive on a thread of their own,
  // later than the change, so only a fresh list shows every change made before the call.
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                           GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  ULONG size = 16 * 1024;
  std::unique_ptr<unsigned char[]> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf = std::make_unique<unsigned char[]>(size);
    rc = ::GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get()), &size);
  }
  std::vector<std::string> out;
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get()); a != nullptr; a = a->Next) {
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr || sa->sa_family != AF_INET) continue;
      const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
      const auto* b = reinterpret_cast<const unsigned char*>(&sin->sin_addr.s_addr);
      if (b[0] == 100 && (b[1] & 0xC0) == 0x40) {
        out.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                      std::to_string(b[2]) + "." + std::to_string(b[3]));
      }
    }
  }
  return out;
}

std::optional<std::string> app_data_dir() {
  PWSTR folder = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::optional<std::string> out;
  if (SUCCEEDED(hr) && folder != nullptr) out = path_join(win32::narrow(folder), "com.qor.tessel");
  ::CoTaskMemFree(folder);
  return out;
}

std::string log_dir() {
  if (auto v = env_text("APPDATA"); v && !v->empty()) return *v;
  return ".";
}

std::string path_join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // "C:" is the current folder of drive C, and "C:name" an entry of it; "C:\name" would be one
  // in the drive's root.
  const bool bare_drive = out.size() == 2 && out[1] == ':' &&
                          ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z'));
  if (!out.empty() && out.back() != '\\' && out.back() != '/' && !bare_drive) out.push_back('\\');
  out.append(name);
  return out;
}

namespace {

// The system's text for a Win32 code; WinHTTP's codes live in its own module.
std::string system_message(DWORD code) {
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE module = nullptr;
  if (code >= 12000 && code < 12200) {
    module = ::GetModuleHandleW(L"winhttp.dll");
    if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  PWSTR text = nullptr;
  DWORD n = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<PWSTR>(&text), 0, nullptr);
  std::wstring_view view(text != nullptr ? text : L"", n);
  while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ')) {
    view.remove_suffix(1);
  }
  std::string out = win32::narrow(view);
  if (text != nullptr) ::LocalFree(text);
  return out;
}

// A DACL with one entry: full access for the user this process runs as, nothing inherited.
class OwnerOnlyAcl {
 public:
  std::error_code build() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return last_error();
    Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return last_error();
    user_.resize(size);
    if (!::GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size)) {
      return last_error();
    }
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
    acl_.resize(acl_size);
    if (!::InitializeAcl(acl(), acl_size, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl(), ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !::InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&sd_, TRUE, acl(), FALSE) ||
        !::SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return last_error();
    }
    return {};
  }
  ACL* acl() { return reinterpret_cast<ACL*>(acl_.data()); }
  SECURITY_ATTRIBUTES* attributes() {
    sa_ = {sizeof sa_, &sd_, FALSE};
    return &sa_;
  }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES sa_{};
};

}  // namespace

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category()) {
    std::string msg = system_message(static_cast<DWORD>(ec.value()));
    if (msg.empty()) msg = ec.message();
    return msg + " (os error " + std::to_string(ec.value()) + ")";
  }
  // generic_category holds C library error numbers here, not codes of the system.
  return ec.message();
}

std::error_code write_whole_file(const std::string& path, std::string_view bytes, bool owner_only) {
  auto wide = win32::wide_path(path);
  if (!wide) return wide.error();
  OwnerOnlyAcl acl;
  if (owner_only) {
    if (auto ec = acl.build()) return ec;
  }
  // A new file gets the owner-only entry as it is created; an existing one (CREATE_ALWAYS keeps
  // its security) is narrowed below, before the secret is written.
  Handle h(::CreateFileW(wide->c_str(), GENERIC_WRITE | (owner_only ? WRITE_DAC : 0),
                         FILE_SHARE_READ | FILE_SHARE_DELETE,
                         owner_only ? acl.attributes() : nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return last_error();
  if (owner_only) {
    DWORD rc = ::SetSecurityInfo(h.get(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, acl.acl(), nullptr);
    if (rc != ERROR_SUCCESS) return os_error(rc);
  }
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD done = 0;
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    if (!::WriteFile(h.get(), p, piece, &done, nullptr)) return last_error();
    p += done;
    left -= done;
  }
  HANDLE raw = h.release();
  if (!::CloseHandle(raw)) return last_error();
  return {};
}

Expected<std::string, std::error_code> read_whole_file(const std::string& path) {
  auto wide = win32::wide_path(path);
  if (!wide) return unexpected(wide.error());
  Handle h(::CreateFileW(wide->c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return unexpected(last_error());
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return unexpected(last_error());
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

std::error_code secure_random(void* out, std::size_t len) {
  auto* p = static_cast<unsigned char*>(out);
  while (len > 0) {
    const auto piece = static_cast<ULONG>(std::min<std::size_t>(len, 1u << 30));
    NTSTATUS st = ::BCryptGenRandom(nullptr, p, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return os_error(::RtlNtStatusToDosError(st));
    p += piece;
    len -= piece;
  }
  return {};
}

void write_log_file(std::string_view file_name, std::string_view text) {
  (void)write_whole_file(path_join(log_dir(), file_name), text);
}

}  // namespace qor::platform
