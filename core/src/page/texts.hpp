#pragma once
// The page route's own texts.

#include <string_view>

namespace qor::page::texts {

inline constexpr std::string_view kTokenPlaceholder = "__QOR_TOKEN__";
inline constexpr std::string_view kHtml = "text/html; charset=utf-8";
// A page asked for under a host name that could belong to anyone (DNS rebinding).
inline constexpr std::string_view kHostRefused = "허용되지 않은 호스트 이름입니다";

}  // namespace qor::page::texts
