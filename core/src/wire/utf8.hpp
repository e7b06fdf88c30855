#pragma once
// UTF-8 checks shared by the readers and the writer.

#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace qor::wire {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
inline bool utf8_valid(std::string_view s) { return qor::is_valid_utf8(s); }

// `s` decoded as the WHATWG "UTF-8 decode without BOM" does: every maximal ill-formed
// subsequence becomes one U+FFFD; a BOM is kept.
inline std::string utf8_lossy(std::string_view s) { return qor::utf8_lossy(s); }

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t c);

}  // namespace qor::wire
