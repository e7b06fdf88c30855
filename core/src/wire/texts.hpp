#pragma once
// The fixed texts of the request readers' rejections. The server frame puts the
// prefixes before the readers' messages.

#include <string_view>

namespace qor::wire {

// 415: the whole body of the answer.
inline constexpr std::string_view kContentTypeRejection =
    "Expected request with `Content-Type: application/json`";
// 413 is kBufferPrefix + kLengthLimitExceeded; other body read failures (400) are
// kBufferPrefix + the error's text.
inline constexpr std::string_view kBufferPrefix = "Failed to buffer the request body: ";
inline constexpr std::string_view kLengthLimitExceeded = "length limit exceeded";
// 400: BodyRejection::Kind::Syntax.
inline constexpr std::string_view kParsePrefix = "Failed to parse the request body as JSON: ";
// 422: BodyRejection::Kind::Data.
inline constexpr std::string_view kDeserializePrefix =
    "Failed to deserialize the JSON body into the target type: ";
// 400: a query rejection.
inline constexpr std::string_view kQueryPrefix = "Failed to deserialize query string: ";

}  // namespace qor::wire
