#pragma once
// Which code points a reader message writes as \u{...} when it names a text.

namespace qor::wire::detail {

// True for a code point that is not printable or is a grapheme extender.
bool debug_escapes(char32_t c);

}  // namespace qor::wire::detail
