#pragma once
// HTTP dates in the IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT").

#include <cstdint>
#include <string>

namespace qor {

std::string format_http_date(std::int64_t unix_seconds);

}  // namespace qor
