#include "identity.hpp"

#include <charconv>

#include "desktop/desktop.hpp"
#include "panic.hpp"

extern const unsigned char qor_ui_index_html[];
extern const std::size_t qor_ui_index_html_size;

namespace qor::shell {

std::vector<Asset> builtin_assets() {
  return {{"/index.html", std::string_view(reinterpret_cast<const char*>(qor_ui_index_html),
                                           qor_ui_index_html_size)}};
}

std::optional<SemVer> parse_semver(std::string_view text) {
  unsigned parts[3];
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    // Leading zeros are not allowed in a version number.
    if (p != end && *p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') return std::nullopt;
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    if (ec != std::errc() || next == p) return std::nullopt;
    p = next;
  }
  if (p != end) return std::nullopt;
  return SemVer{parts[0], parts[1], parts[2]};
}

AppContext build_app_context(std::vector<Asset> assets) {
  AppContext ctx;
  ctx.product_name = kProductName;
  ctx.version = kVersion;
  ctx.identifier = kIdentifier;
  ctx.frontend_dist = "../ui";
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};
  auto version = parse_semver(kVersion);
  if (!version) panic("invalid version: " + std::string(kVersion));
  ctx.package = {std::string(kProductName), *version, "", "", std::string(kPackageName)};
  ctx.default_window_icon = load_program_icon();
  ctx.assets = std::move(assets);
  return ctx;
}

AppContext context_thread_body() { return build_app_context(builtin_assets()); }

}  // namespace qor::shell
