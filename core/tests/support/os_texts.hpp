#pragma once
// What the server's texts of system errors look like on each system. The message before the code
// is the system's own, and on Windows it is in the system's language: there only the code, in
// the fixed " (os error N)" ending, is compared.

#include <gmock/gmock.h>

#include <string>
#include <string_view>

namespace qor::test {

struct OsError {
  const char* posix_text;  // strerror's text on Linux
  int posix_code;
  int windows_code;
  int wine_code = 0;  // where Wine answers with another code than Windows does
};

// Common errors of the file calls, by what happened.
inline constexpr OsError kNoSuchFile{"No such file or directory", 2, 2};
inline constexpr OsError kNoSuchFolder{"No such file or directory", 2, 3};
// A folder where a file is opened, read or written.
inline constexpr OsError kIsAFolder{"Is a directory", 21, 5};
inline constexpr OsError kAccessDenied{"Permission denied", 13, 5};
// A folder made where a file is.
inline constexpr OsError kExists{"File exists", 17, 183};
// A file listed as a folder: Windows calls it an invalid folder name, Wine an invalid name.
inline constexpr OsError kNotAFolder{"Not a directory", 20, 267, 123};
// A folder made below a file: Windows meets the file where it would make the folder.
inline constexpr OsError kFileInTheWay{"Not a directory", 20, 183};
// A folder started as a program: Windows refuses access; Wine calls the handle invalid.
inline constexpr OsError kFolderStarted{"Permission denied", 13, 5, 6};

// The text `prefix` followed by the system's text of `e`.
inline ::testing::Matcher<std::string> os_error_text(std::string_view prefix_text,
                                                     const OsError& e) {
  std::string prefix(prefix_text);
#ifdef _WIN32
  auto code = [](int n) { return ::testing::EndsWith(" (os error " + std::to_string(n) + ")"); };
  if (e.wine_code != 0) {
    return ::testing::AllOf(::testing::StartsWith(prefix),
                            ::testing::AnyOf(code(e.windows_code), code(e.wine_code)));
  }
  return ::testing::AllOf(::testing::StartsWith(prefix), code(e.windows_code));
#else
  return ::testing::Eq(prefix + e.posix_text + " (os error " + std::to_string(e.posix_code) + ")");
#endif
}

}  // namespace qor::test
