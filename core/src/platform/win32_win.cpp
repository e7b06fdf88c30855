// Implements platform/win32.hpp.
#include <algorithm>
#include <limits>

#include "platform/fs.hpp"
#include "platform/win32.hpp"

namespace qor::platform::win32 {

std::error_code last_error() { return os_error(::GetLastError()); }

std::error_code os_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

Expected<std::wstring, std::error_code> widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return unexpected(os_error(ERROR_FILENAME_EXCED_RANGE));
  }
  const int in = static_cast<int>(text.size());
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
  if (n <= 0) return unexpected(last_error());
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, out.data(), n);
  if (n <= 0) return unexpected(last_error());
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int in = static_cast<int>(std::min<std::size_t>(
      text.size(), static_cast<std::size_t>(std::numeric_limits<int>::max())));
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), in, out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

Expected<std::wstring, std::error_code> wide_path(std::string_view path) {
  if (holds_nul(path)) return unexpected(std::make_error_code(std::errc::invalid_argument));
  auto wide = widen(path);
  if (!wide) return wide;
  return long_form(std::move(*wide));
}

Expected<std::wstring, std::error_code> long_form(std::wstring wide) {
  // CreateDirectoryW's limit (MAX_PATH less room for an 8.3 name) is the lowest of the calls.
  constexpr std::size_t kClassicLimit = MAX_PATH - 12;
  if (wide.size() < kClassicLimit || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return unexpected(last_error());
  std::wstring full(need, L'\0');
  DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return unexpected(last_error());
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::int64_t unix_seconds(const FILETIME& ft) {
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kEpochDelta = 11'644'473'600;  // seconds from 1601 to 1970
  const auto ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  std::int64_t secs = ticks / kTicksPerSecond;
  return secs - kEpochDelta;
}

}  // namespace qor::platform::win32
