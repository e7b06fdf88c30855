#pragma once
// The device tools' user-facing texts and the fixed words of the phone protocol, kept in one
// place so that the handlers and the tests name the same constant.

#include <string_view>

namespace qor::device::texts {

// Answers to the page.
inline constexpr std::string_view kUnknownModel = "알 수 없음";
inline constexpr std::string_view kAdbRunFailed = "ADB 실행 실패: ";
inline constexpr std::string_view kLogcatError = "로그캣 조회 오류: ";
inline constexpr std::string_view kApkUnreadable = "APK 파일을 읽을 수 없습니다: ";
inline constexpr std::string_view kUploadFailed = "스마트폰 쿼르 서버로 전송 실패: ";
inline constexpr std::string_view kPhoneInstallStatus = "폰 설치 엔드포인트 응답 오류: ";
inline constexpr std::string_view kUploadDone =
    "💡 무선 디버깅 없이 쿼르 P2P 통로로 폰에 전송 완료!\n스마트폰 화면에 뜬 [설치] 버튼을 "
    "눌러주세요.";
inline constexpr std::string_view kApkEmpty = "APK 데이터가 비어 있습니다";
inline constexpr std::string_view kApkSaveFailed = "APK 저장 실패: ";
inline constexpr std::string_view kTriggerWriteFailed = "트리거 파일 작성 실패: ";
inline constexpr std::string_view kInstallPrompted =
    "스마트폰 화면에 설치 창을 호출했습니다. 폰에서 [설치]를 눌러주세요!";
inline constexpr std::string_view kBadPackage = "패키지 이름이 올바르지 않습니다: ";
inline constexpr std::string_view kCommandWriteFailed = "명령 파일 작성 실패: ";
inline constexpr std::string_view kAppCommandSent = "앱 실행 요청 전달 완료: ";
inline constexpr std::string_view kBuilderError = "builder error";

// The install roads an answer names.
inline constexpr std::string_view kMethodAdb = "adb_silent";
inline constexpr std::string_view kMethodPhone = "p2p_prompt";

// Files of the trigger folder, shared with the app on the phone.
inline constexpr std::string_view kUpdateApk = "update.apk";
inline constexpr std::string_view kPendingInstall = "pending_install.json";
inline constexpr std::string_view kPendingAppCmd = "pending_app_cmd.json";
inline constexpr std::string_view kAppCmdResult = "app_cmd_result.json";

// The phone's copy of the server.
inline constexpr std::string_view kPhonePort = "8765";
inline constexpr std::string_view kAdbPort = "5555";
inline constexpr std::string_view kRouteAppRun = "/api/app/run";
inline constexpr std::string_view kRouteAppLogcat = "/api/app/logcat";
inline constexpr std::string_view kRouteNativeInstall = "/api/native_install";
inline constexpr std::string_view kRouteInfo = "/api/info";

inline constexpr std::string_view kDefaultAction = "start";
inline constexpr std::string_view kLauncherCategory = "android.intent.category.LAUNCHER";

// The setting that names the phone when neither a request nor the peer record does, and its
// default, an address of the private network's range.
inline constexpr const char* kDefaultDeviceIpVar = "QOR_DEFAULT_DEVICE_IP";
inline constexpr std::string_view kDefaultDeviceIp = "100.64.0.2";

}  // namespace qor::device::texts
