#pragma once
// The JSON readers: the body reader for request records, the generic value reader
// for free-form bodies, the listing reader for a peer's /api/list answer, and the content-type
// test that comes before any body is read.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "wire/types.hpp"

namespace qor::wire {

struct BodyRejection {
  enum class Kind {
    Syntax,  // 400, kParsePrefix
    Data,    // 422, kDeserializePrefix
  } kind;
  // Key prefix (if any), the reader's message and " at line L column C".
  std::string message;
};

// Reads a request record from the whole body. What follows the first complete value is never
// looked at. Instantiated for PullReq, PushReq, CopyReq, DevConnectReq, DevInstallReq, DevRunReq
// and AppRunReq.
template <class T>
qor::Expected<T, BodyRejection> read_body(std::string_view body);

extern template qor::Expected<PullReq, BodyRejection> read_body<PullReq>(std::string_view);
extern template qor::Expected<PushReq, BodyRejection> read_body<PushReq>(std::string_view);
extern template qor::Expected<CopyReq, BodyRejection> read_body<CopyReq>(std::string_view);
extern template qor::Expected<DevConnectReq, BodyRejection> read_body<DevConnectReq>(
    std::string_view);
extern template qor::Expected<DevInstallReq, BodyRejection> read_body<DevInstallReq>(
    std::string_view);
extern template qor::Expected<DevRunReq, BodyRejection> read_body<DevRunReq>(std::string_view);
extern template qor::Expected<AppRunReq, BodyRejection> read_body<AppRunReq>(std::string_view);

// Reads any JSON value (the bodies of PUT /api/peer and /api/settings). Integers stay integers
// (unsigned when not negative, else signed 64-bit); numbers with a fraction or an exponent,
// negative zero and integers beyond the 64-bit ranges become doubles. Of a key given twice the
// later value wins. Arrays and objects may nest 127 deep. What follows the first complete value
// is never looked at. Rejections carry the path of the failing value as key prefix
// ("start.left: ...", "[2]: ...").
qor::Expected<nlohmann::json, BodyRejection> read_json_value(std::string_view body);

// Reads a peer's listing answer: no key prefix; only white space may follow the value.
qor::Expected<ListResp, std::string> read_listing(std::string_view body);

// Whether a Content-Type value lets a JSON body be read: type "application" and either the
// subtype before its last "+" is "json" or the suffix after it is "json" ("application/json",
// "application/vnd.api+json", also "application/json+x"); parameters allowed; letter case of type,
// subtype and suffix ignored. Missing, not visible ASCII, or not a media type (by the reference
// parser's rules: no white space before ";", none in a parameter): false.
bool is_json_content_type(std::optional<std::string_view> content_type);

}  // namespace qor::wire
