#pragma once
// Reading HTTP dates in the three forms recipients accept: IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT")
// and the asctime form ("Sun Nov  6 08:49:37 1994").

#include <cstdint>
#include <optional>
#include <string_view>

namespace qor {

// Seconds since 1970, or nothing when the text is none of the three forms. `now_year` places
// the two-digit years of the RFC 850 form (within 50 years of it, never later).
std::optional<std::int64_t> parse_http_date(std::string_view text, int now_year);
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace qor
