#include "files/names.hpp"

#include <vector>

#include "platform/system.hpp"

namespace qor::files {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view s) {
  return s.size() == 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Only Windows reads a path that opens with two separators as a share; elsewhere "//tmp" is
// "/tmp".
bool shares_exist() { return platform::os_name() == "windows"; }

// A path as components: a drive or share prefix, the root, then the names. Repeated and trailing
// separators and "." count for nothing.
std::vector<std::string> components(std::string_view p) {
  std::vector<std::string> out;
  std::size_t i = 0;
  if (p.size() >= 2 && is_drive(p.substr(0, 2))) {
    out.push_back({static_cast<char>(p[0] | 0x20), ':'});
    i = 2;
  } else if (shares_exist() && p.size() > 2 && is_sep(p[0]) && is_sep(p[1]) && !is_sep(p[2])) {
    // A share: \\server\share is one prefix.
    std::size_t j = 2;
    while (j < p.size() && !is_sep(p[j])) ++j;
    if (j < p.size()) ++j;
    while (j < p.size() && !is_sep(p[j])) ++j;
    std::string prefix = "\\\\";
    for (char c : p.substr(2, j - 2)) prefix.push_back(is_sep(c) ? '\\' : c);
    out.push_back(std::move(prefix));
    i = j;
  }
  if (i < p.size() && is_sep(p[i])) out.push_back("/");
  while (i < p.size()) {
    while (i < p.size() && is_sep(p[i])) ++i;
    std::size_t start = i;
    while (i < p.size() && !is_sep(p[i])) ++i;
    std::string_view name = p.substr(start, i - start);
    if (!name.empty() && name != ".") out.emplace_back(name);
  }
  return out;
}

}  // namespace

std::string target_name(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && is_sep(path[end - 1])) --end;
  std::string_view trimmed = path.substr(0, end);
  std::size_t cut = trimmed.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? trimmed : trimmed.substr(cut + 1);
  if (last.empty()) return "root";
  if (last.back() == ':') {
    std::size_t letters = last.find_last_not_of(':');
    std::string out(letters == std::string_view::npos ? std::string_view{}
                                                      : last.substr(0, letters + 1));
    return out + "_drive";
  }
  return std::string(last);
}

std::string join_target(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return platform::path_join(dir, name);
}

bool is_within(std::string_view target, std::string_view source) {
  auto t = components(target);
  auto s = components(source);
  if (t.size() < s.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (t[i] != s[i]) return false;
  }
  return true;
}

}  // namespace qor::files
