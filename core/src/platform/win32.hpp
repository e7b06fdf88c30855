#pragma once
// What the Windows files of the platform layer share: text and path conversion at the seam,
// Win32 errors as std::error_code, and handles that close themselves. Included only by *_win.cpp
// and *_winhttp.cpp.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "common/expected.hpp"

namespace qor::platform::win32 {

// The calling thread's last Win32 error.
std::error_code last_error();
std::error_code os_error(DWORD code);

// UTF-8 to UTF-16; ERROR_NO_UNICODE_TRANSLATION for text that is not valid UTF-8, so that a
// broken name never reaches the system as some other name.
Expected<std::wstring, std::error_code> widen(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

// A path as the wide calls take it. Paths cross the seam as UTF-8; one longer than the classic
// limit is made absolute and given the "\\?\" prefix, which lifts the limit (and with it the
// system's rewriting of "/" and of "." and ".." parts, done here beforehand). A path holding NUL
// is refused with std::errc::invalid_argument.
Expected<std::wstring, std::error_code> wide_path(std::string_view path);
// The same for a path already wide, such as a folder's path joined with a name the system gave:
// every path handed to the system goes through one of the two.
Expected<std::wstring, std::error_code> long_form(std::wstring wide);

inline bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

// Seconds since 1970 (floor) of a FILETIME's 100-nanosecond ticks since 1601.
std::int64_t unix_seconds(const FILETIME& ft);

// A kernel handle, closed on destruction.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset() {
    if (valid()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace qor::platform::win32
