#pragma once
// The user-facing texts of the pull and the push.

#include <string_view>

namespace qor::files::peer_texts {

// A peer's answer outside 200-299: the prefix, then "404 Not Found", ": " and the peer's text.
inline constexpr std::string_view kPeerAnswer = "상대 기기 응답 ";
// A name in a peer's listing (or of the pulled item) that would leave its folder.
inline constexpr std::string_view kBadName = "상대 기기가 보낸 이름이 올바르지 않습니다: ";

inline constexpr std::string_view kBearer = "Bearer ";
inline constexpr std::string_view kListRoute = "/api/list";
inline constexpr std::string_view kFileRoute = "/api/file";
inline constexpr std::string_view kMkdirRoute = "/api/mkdir";

}  // namespace qor::files::peer_texts
