#pragma once
// The start log and the quoted form in which it names a folder.

#include <string>
#include <string_view>

namespace qor::shell {

// `text` between double quotes, with backslash, double quote, tab, carriage return, line feed and
// NUL escaped, and every other non-printable or combining character written as \u{hex}; Hangul
// and other printable text stays as it is. Invalid UTF-8 bytes are written as \xNN.
std::string quoted_path(std::string_view text);

// One whole-file log: each write replaces what was there; failures are ignored.
class LogFile {
 public:
  explicit LogFile(std::string_view name);
  void write(std::string_view text) const;

 private:
  std::string path_;
};

}  // namespace qor::shell
