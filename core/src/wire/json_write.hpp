#pragma once
// The JSON writer: compact text, records in declared member order, free-form
// values with the members of every object in ascending byte order of their keys.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "wire/types.hpp"

namespace qor::wire {

std::string to_json(const Entry& v);
std::string to_json(const ListResp& v);
std::string to_json(const TransferStats& v);
std::string to_json(const DevStatusResp& v);
std::string to_json(const InfoResp& v);

// Appends `s` as a JSON text in double quotes: \" \\ \b \t \n \f \r, the other U+0000..U+001F
// as \u00xx (lower-case hex), every other byte unchanged ("/" and non-ASCII included). The bytes
// are not checked: a caller that may hold invalid UTF-8 and needs valid JSON cleans it first.
void append_json_string(std::string& out, std::string_view s);

// Writes a free-form value: compact, object keys in ascending byte order at every depth,
// integers in decimal, other numbers in the shortest form that reads back to the same double
// (1.5, 100.0, 1e20, 1e-7), non-finite numbers as null. Invalid UTF-8 in texts and keys is
// replaced by U+FFFD. Never throws; nesting of any depth is fine.
std::string write_free_json(const nlohmann::json& v);

// The text of a double as the writer and the reader messages give it: the shortest digits that
// read back to the same value, laid out as 0.001234, 12.34, 12340000000.0, 1e30 or 1.234e33.
std::string format_double(double v);

}  // namespace qor::wire
