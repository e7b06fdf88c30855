#include <windows.h>

#include <stdexcept>

#include "platform/win32.hpp"
#include "support/host_shell.hpp"
#include "support/wine.hpp"

namespace qor::test {

namespace {

// Wine's own exports of kernel32 that translate between its drives and the host's paths; both
// answer with memory of the process heap, or null.
using ToUnix = char*(__cdecl*)(const wchar_t*);
using ToDos = wchar_t*(__cdecl*)(const char*);

template <typename F>
F wine_export(const char* name) {
  HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  // Through the generic function type, which any function pointer may be cast to and back.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, name)));
}

std::wstring dos_path(const std::string& host_path) {
  auto to_dos = wine_export<ToDos>("wine_get_dos_file_name");
  if (to_dos == nullptr) return {};
  wchar_t* dos = to_dos(host_path.c_str());
  if (dos == nullptr) return {};
  std::wstring out(dos);
  ::HeapFree(::GetProcessHeap(), 0, dos);
  return out;
}

}  // namespace

struct HostShell::Impl {};

std::optional<std::string> HostShell::unavailable() {
  if (!under_wine() || wine_export<ToUnix>("wine_get_unix_file_name") == nullptr ||
      dos_path("/bin/sh").empty()) {
    return "the Linux host is reached through Wine, and this is Windows itself";
  }
  return std::nullopt;
}

std::string HostShell::host_path(const std::string& path) {
  auto to_unix = wine_export<ToUnix>("wine_get_unix_file_name");
  auto wide = platform::win32::widen(path);
  if (to_unix == nullptr || !wide) throw std::runtime_error("no host path for " + path);
  char* unix_path = to_unix(wide->c_str());
  if (unix_path == nullptr) throw std::runtime_error("no host path for " + path);
  std::string out(unix_path);
  ::HeapFree(::GetProcessHeap(), 0, unix_path);
  return out;
}

bool HostShell::has_program(const std::string& host_path) {
  std::wstring dos = dos_path(host_path);
  if (dos.empty()) return false;
  DWORD attributes = ::GetFileAttributesW(dos.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

HostShell::HostShell(const std::string& script) : impl_(std::make_unique<Impl>()) {
  if (script.find('"') != std::string::npos || script.find('\\') != std::string::npos) {
    throw std::runtime_error("the script goes in one quoted argument: no quotes, no backslashes");
  }
  std::wstring program = dos_path("/bin/sh");
  auto wide = platform::win32::widen(script);
  if (program.empty() || !wide) throw std::runtime_error("cannot start the host shell");
  std::wstring line = L"sh -c \"" + *wide + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &si, &pi)) {
    throw std::runtime_error("cannot start the host shell: " +
                             platform::win32::os_error(::GetLastError()).message());
  }
  // A Linux program started by Wine comes back with no process handle, and a thread handle that
  // Wine never set: closing that might close one of ours.
  if (pi.hProcess != nullptr) {
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
  }
}

HostShell::~HostShell() = default;

}  // namespace qor::test
