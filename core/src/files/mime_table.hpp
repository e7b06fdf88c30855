#pragma once
// Media types of downloaded files, by the file name's extension.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qor::files {

// The media type of an extension given in ASCII lower case.
std::optional<std::string_view> media_type_for_extension(std::string_view lower_ext);

// The media type of a file path: the text after the last dot of its last component, compared
// without regard to ASCII case; "application/octet-stream" when there is none or it is unknown.
std::string_view media_type_for_path(std::string_view path);

}  // namespace qor::files
