// libFuzzer target for the path-name helpers of copies and transfers: the name an item gets in
// its new folder, the joins, the self-containment test, the part-file and parent rules, the
// names a peer may send and the peer request URL.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/names.hpp"
#include "files/part_file.hpp"
#include "files/peer_conn.hpp"
#include "files/peer_transfer.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Two paths, split at the first NUL byte.
  std::size_t cut = input.find('\0');
  std::string_view a = input.substr(0, cut);
  std::string_view b = cut == std::string_view::npos ? "" : input.substr(cut + 1);
  using namespace qor::files;

  std::string name = target_name(a);
  check(!name.empty());
  check(name.find_first_of("/\\") == std::string::npos);
  std::string joined = join_target(b, name);
  check(joined.size() >= name.size() && joined.ends_with(name));

  check(is_within(a, a));
  check(is_within(a, ""));
  if (!a.empty()) check(is_within(join_target(a, "x"), a));
  (void)is_within(b, a);

  if (is_safe_peer_name(a)) {
    check(!a.empty() && a != "." && a != "..");
    check(a.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos);
  }

  std::string parent = parent_folder(std::string(a));
  check(a.starts_with(parent));
  check(part_path(std::string(a)).starts_with(a));

  char sep = remote_separator(b);
  std::string remote = join_remote(b, name, sep);
  check(remote.starts_with(b) && remote.ends_with(name));

  std::string url = peer_url(a, "/api/list", b);
  check(url.find("/api/list?path=") != std::string::npos);
  return 0;
}
