#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/fs_setup.hpp"

namespace qor::test {

namespace fs = std::filesystem;

bool set_modified(const std::string& path, std::int64_t seconds, long nanos) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanos}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool make_link(const std::string& target, const std::string& link, bool folder) {
  std::error_code ec;
  if (folder) {
    fs::create_directory_symlink(target, link, ec);
  } else {
    fs::create_symlink(target, link, ec);
  }
  return !ec;
}

bool deny_new_entries(const std::string& folder) {
  std::error_code ec;
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace,
                  ec);
  return !ec;
}

}  // namespace qor::test
