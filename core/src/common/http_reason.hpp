#pragma once
// The reason phrases of HTTP status codes, as the status code registry names them, in the wording
// that peers of this system use (203 "Non Authoritative Information", 413 "Payload Too Large",
// 422 "Unprocessable Entity", 418 "I'm a teapot").

#include <string_view>

namespace qor {

inline constexpr std::string_view kUnknownStatusPhrase = "<unknown status code>";

// The phrase of `status`, or kUnknownStatusPhrase for a code the registry does not name.
std::string_view reason_phrase(long status);

}  // namespace qor
