#pragma once
// Steps that shape files for a test where std::filesystem cannot: modification times to the
// nanosecond (before 1970 as well), symbolic links (which mingw's library does not make), and
// folders that refuse new entries. One implementation per system.

#include <cstdint>
#include <string>

namespace qor::test {

// Sets the last-write time of `path` to `seconds` and `nanos` past 1970-01-01 00:00:00 UTC;
// negative seconds lie before it.
bool set_modified(const std::string& path, std::int64_t seconds, long nanos = 0);

// A symbolic link at `link` to `target`, as a folder link when `folder`. False when no link
// exists afterwards: the account may lack the right, and Wine reports links made that it never
// makes.
bool make_link(const std::string& target, const std::string& link, bool folder);

// Takes away the right to add files and folders to `folder`: its write bits on POSIX, an access
// entry that denies it to everyone on Windows. Whether the system then holds this process to it
// is for the caller to find out.
bool deny_new_entries(const std::string& folder);

}  // namespace qor::test
