#pragma once
// The query reader and the application/x-www-form-urlencoded parser and byte
// serializer of the WHATWG URL Standard.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/expected.hpp"
#include "wire/types.hpp"

namespace qor::wire {

// Pieces split at "&" (empty ones skipped), each split at its first "=" (no "=": empty value);
// in keys and values "+" becomes a space, percent escapes are decoded and byte sequences that
// are not UTF-8 become U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// ASCII letters, digits and "*-._" unchanged, space as "+", every other byte as %XX (upper-case).
std::string form_urlencode(std::string_view value);

// Reads a query record from the query string (the text after "?", empty when there is none).
// The message of a rejection stands alone (no position, no key prefix); the server puts
// kQueryPrefix before it. Instantiated for PathQuery, LogQuery and DevLogQuery.
template <class T>
qor::Expected<T, std::string> read_query(std::string_view query);

extern template qor::Expected<PathQuery, std::string> read_query<PathQuery>(std::string_view);
extern template qor::Expected<LogQuery, std::string> read_query<LogQuery>(std::string_view);
extern template qor::Expected<DevLogQuery, std::string> read_query<DevLogQuery>(std::string_view);

// The `lines` rule: an optional "+" and one or more ASCII digits, at most 18446744073709551615.
// The error is "cannot parse integer from empty string", "invalid digit found in string" or
// "number too large to fit in target type".
qor::Expected<uint64_t, std::string> parse_query_u64(std::string_view text);

}  // namespace qor::wire
