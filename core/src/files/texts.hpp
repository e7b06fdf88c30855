#pragma once
// The file service's own user-facing texts.

#include <string_view>

namespace qor::files::texts {

inline constexpr std::string_view kPathRequired = "path 필요";
inline constexpr std::string_view kNotAFile = "파일이 아닙니다";
inline constexpr std::string_view kTargetMissing = "대상이 존재하지 않습니다";
inline constexpr std::string_view kCopyIntoItself = "폴더를 자기 자신 안으로 복사할 수 없습니다";
inline constexpr std::string_view kBackgroundTaskFailed = "background task failed";
inline constexpr std::string_view kMultipartRefused = "Cannot serve multipart range requests";
inline constexpr std::string_view kPartSuffix = ".qor-part";
inline constexpr std::string_view kOctetStream = "application/octet-stream";
inline constexpr std::string_view kAcceptRangesBytes = "bytes";

}  // namespace qor::files::texts
