#pragma once
// How copied, pulled and pushed items are named and placed in the folder that receives them.

#include <string>
#include <string_view>

namespace qor::files {

// The name an item gets in the receiving folder: the last component of `path` ("/" and "\" both
// separate), a drive such as "C:" as "C_drive", nothing at all as "root". Never empty.
std::string target_name(std::string_view path);

// `dir` joined with `name` on this device: the name alone when `dir` is empty, otherwise the
// system's separator unless `dir` already ends with one.
std::string join_target(std::string_view dir, std::string_view name);

// True when `target` lies inside `source` or is `source`, compared component by component.
bool is_within(std::string_view target, std::string_view source);

}  // namespace qor::files
