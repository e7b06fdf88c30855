#pragma once
// Who the program is: the configuration that the desktop application is built from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::shell {

inline constexpr std::string_view kProductName = "Qor";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "com.qor.tessel";
inline constexpr std::string_view kPackageName = "qor-app";

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, row by row
};

struct SemVer {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Asset {
  std::string key;
  std::string_view bytes;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  PackageInfo package;
  std::optional<Icon> default_window_icon;
  std::vector<Asset> assets;
};

// The one built-in frontend file, "/index.html".
std::vector<Asset> builtin_assets();

// "MAJOR.MINOR.PATCH" with decimal numbers and nothing else, or nothing.
std::optional<SemVer> parse_semver(std::string_view text);

// Fixed values, the program's icon and `assets`. A version that does not parse is fatal.
AppContext build_app_context(std::vector<Asset> assets);

// The body of the configuration thread.
AppContext context_thread_body();

}  // namespace qor::shell
