#pragma once
// Percent-coding as URLs and the access token's query piece need it.

#include <string>
#include <string_view>

namespace qor {

// Each "%" with two hexadecimal digits becomes its byte; "+" and any other "%" stay as they are.
// The result need not be UTF-8.
std::string percent_decode(std::string_view s);

// Every byte but ASCII letters, digits and "-._~" as "%" and two upper-case hexadecimal digits,
// so that the text stands as one query value and `percent_decode` gives it back.
std::string percent_encode(std::string_view s);

}  // namespace qor
