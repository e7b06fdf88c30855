#pragma once
// UTF-8 checks and conversions.

#include <string>
#include <string_view>

namespace qor {

bool is_valid_utf8(std::string_view s);

// Replaces every invalid sequence with U+FFFD, the way a lossy decoder does.
std::string utf8_lossy(std::string_view s);

// Removes Unicode White_Space characters from both ends.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace qor
