#pragma once
// The shell's own texts, byte for byte.

#include <string_view>

namespace qor::shell::texts {

inline constexpr std::string_view kStartLog = "qor_start.log";
inline constexpr std::string_view kPanicLog = "qor_panic.log";
inline constexpr std::string_view kRunResultLog = "qor_run_res.log";

inline constexpr std::string_view kSetupStarted = "Setup 시작";
inline constexpr std::string_view kDirPrefix = "dir: ";
inline constexpr std::string_view kBindOk = "포트 바인딩 성공, port: ";
inline constexpr std::string_view kServerSpawned = "서버 spawn 완료";
inline constexpr std::string_view kTrayIconPresent = "트레이 아이콘 존재: ";
inline constexpr std::string_view kTrayBuilt = "트레이 빌드 완료";
inline constexpr std::string_view kWindowBuildStart = "웹뷰 윈도우 빌드 시작";
inline constexpr std::string_view kWindowBuilt = "웹뷰 윈도우 빌드 완료";

inline constexpr std::string_view kBindFailed = "포트 바인딩 실패";
inline constexpr std::string_view kNoAppDataDir = "앱 데이터 폴더를 찾을 수 없습니다";
inline constexpr std::string_view kSetupFailed = "setup failed: ";

inline constexpr std::string_view kPanicPrefix = "Panic: ";
inline constexpr std::string_view kPanickedAt = "panicked at ";
inline constexpr std::string_view kRunResultPrefix = "run 종료 결과: ";

inline constexpr std::string_view kMenuShowId = "show";
inline constexpr std::string_view kMenuShowText = "쿼르 열기";
inline constexpr std::string_view kMenuQuitId = "quit";
inline constexpr std::string_view kMenuQuitText = "종료";

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kTitle = "쿼르 · 테셀";

inline constexpr std::string_view kHiddenFlag = "--hidden";
inline constexpr std::string_view kMinimizedFlag = "--minimized";

}  // namespace qor::shell::texts
