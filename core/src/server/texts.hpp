#pragma once
// The server frame's own user-facing texts.

#include <string_view>

namespace qor::server::texts {

inline constexpr std::string_view kAddressRefused = "허용되지 않은 주소(Tailscale/루프백만 허용)";
inline constexpr std::string_view kBadToken = "토큰이 올바르지 않습니다";
inline constexpr std::string_view kNulInPath = "경로에 NUL 문자를 쓸 수 없습니다";
inline constexpr std::string_view kNoStorage = "저장 위치가 없습니다";
inline constexpr std::string_view kServeErrorLog = "qor_serve_err.log";
inline constexpr std::string_view kServeErrorPrefix = "serve error: ";
inline constexpr std::string_view kCorsVary =
    "origin, access-control-request-method, access-control-request-headers";
inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kJson = "application/json";

}  // namespace qor::server::texts
