// Logcat, install and app run on the roads that need no phone server: adb on this computer, the
// device's logcat, and the trigger files of the phone side.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "device/device_fixture.hpp"
#include "device/texts.hpp"
#include "support/os_texts.hpp"

namespace qor::test {
namespace {

namespace texts = device::texts;

struct Server {
  FakeTools tools;
  TempDir data;
  std::unique_ptr<ServerProcess> server;
  // The phone address names a loopback address where nothing listens, so every forward fails
  // at once and the adb road follows.
  std::string phone = unique_loopback(0);
  void start(Env extra = {}) {
    write_peer(data.path(), "http://" + phone + ":1/", "peer-token");
    ServerProcess::Options o;
    o.data_dir = data.path();
    o.env = tools.env(std::move(extra));
    server = std::make_unique<ServerProcess>(o);
  }
};

// The APK as the page hands it to the phone side: the file itself as the body.
HttpReply native_install(const ServerProcess& server, const std::string& apk) {
  HttpCall c;
  c.method = "POST";
  c.target = "/api/native_install";
  c.bearer = server.token();
  c.body = apk;
  return http_call(server.host(), server.port(), c);
}

TEST(AppLogcat, RunsTheDevicesLogcatAndKeepsTheLastMatchingLines) {
  Server s;
  s.tools.program("logcat",
                  ToolRun{.out = "I/a: one\r\nE/a: Two ERROR\r\nI/a: three\nE/b: error four\n",
                          .err = "ignored\n",
                          .exit = 2});
  s.start();
  auto r = get(*s.server, "/api/app/logcat?lines=1&filter=Error");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, R"({"count":1,"logs":"E/b: error four","success":true})");
  EXPECT_EQ(json_of(get(*s.server, "/api/app/logcat"))["count"], 4);
  get(*s.server, "/api/app/logcat?lines=18446744073709551615");
  EXPECT_EQ(s.tools.calls("logcat"), (Calls{{"-d", "-v", "time", "-t", "2"},
                                            {"-d", "-v", "time", "-t", "300"},
                                            {"-d", "-v", "time", "-t", "18446744073709551615"}}));
  EXPECT_EQ(get(*s.server, "/api/app/logcat?lines=x").status, 400);
  EXPECT_EQ(s.tools.calls("logcat").size(), 3u);
}

TEST(AppLogcat, AMissingLogcatIsOneLineOfTheLog) {
  Server s;
  s.start();
  EXPECT_EQ(get(*s.server, "/api/app/logcat?lines=5").body,
            R"({"count":1,"logs":")" + std::string(texts::kLogcatError) +
                R"(program not found","success":true})");
  EXPECT_EQ(json_of(get(*s.server, "/api/app/logcat?filter=zzz"))["count"], 0);
}

TEST(DevLogcat, ReadsTheLogThroughAdbWhenThePhoneDoesNotAnswer) {
  Server s;
  s.tools.program("adb", {{3, "logcat", {.out = "a\nb ok\nc OK\n\n"}}});
  s.start();
  auto r = get(*s.server, "/api/dev/logcat?lines=2&filter=ok");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"count":2,"logs":"b ok\nc OK","success":true})");
  std::string target = s.phone + ":5555";
  EXPECT_EQ(s.tools.calls("adb"),
            (Calls{{"connect", target}, {"-s", target, "logcat", "-d", "-v", "time", "-t", "4"}}));

  auto explicit_ip = get(*s.server, "/api/dev/logcat?ip=" + unique_loopback(1));
  EXPECT_EQ(json_of(explicit_ip)["count"], 3);
  EXPECT_EQ(s.tools.calls("adb").back(),
            (std::vector<std::string>{"-s", unique_loopback(1) + ":5555", "logcat", "-d", "-v",
                                      "time", "-t", "300"}));
}

TEST(DevLogcat, WithoutAdbAnswersAnEmptyLog) {
  Server s;
  s.start();
  EXPECT_EQ(get(*s.server, "/api/dev/logcat").body, R"({"count":0,"logs":"","success":true})");
}

TEST(DevInstall, InstallsThroughAdbWhenItPrintsSuccess) {
  Server s;
  s.tools.program("adb", {{3, "install", {.out = "Performing Streamed Install\nSuccess\n"}}});
  s.start();
  auto r = post_json(*s.server, "/api/dev/install", R"({"path":"/x/My App.apk"})");
  ASSERT_EQ(r.status, 200);
  std::string target = s.phone + ":5555";
  EXPECT_EQ(r.body, nlohmann::json({{"method", "adb_silent"},
                                    {"output", "Performing Streamed Install\nSuccess"},
                                    {"success", true},
                                    {"target", target}})
                        .dump());
  EXPECT_EQ(s.tools.calls("adb"),
            (Calls{{"connect", target}, {"-s", target, "install", "-r", "/x/My App.apk"}}));
}

TEST(DevInstall, FallsBackToTheUploadWhenAdbDoesNotConfirm) {
  struct Case {
    std::optional<ToolRun> adb;
  } cases[] = {
      {ToolRun{.out = "success\n"}}, {ToolRun{.out = "Success\n", .exit = 1}}, {std::nullopt}};
  for (const auto& c : cases) {
    Server s;
    if (c.adb) s.tools.program("adb", {{3, "install", *c.adb}});
    s.start();
    auto missing = post_json(*s.server, "/api/dev/install", R"({"path":"/nonexistent/a.apk"})");
    EXPECT_EQ(missing.status, 400);
    EXPECT_THAT(missing.body, os_error_text(texts::kApkUnreadable, kNoSuchFolder));
    auto folder =
        post_json(*s.server, "/api/dev/install", nlohmann::json{{"path", s.data.path()}}.dump());
    EXPECT_EQ(folder.status, 400);
    EXPECT_THAT(folder.body, os_error_text(texts::kApkUnreadable, kIsAFolder));
  }
}

TEST(DevInstall, AnUnreachablePhoneIs502WithTheClientsTopLevelText) {
  Server s;
  s.start();
  write_text(s.data / "a.apk", "APK");
  auto r =
      post_json(*s.server, "/api/dev/install", nlohmann::json{{"path", s.data / "a.apk"}}.dump());
  EXPECT_EQ(r.status, 502);
  std::string url = "http://" + s.phone + ":8765/api/native_install";
  EXPECT_EQ(r.body,
            std::string(texts::kUploadFailed) + "error sending request for url (" + url + ")");

  // An address that would carry a path or a user along forms no request at all.
  for (const char* ip : {"evil.example/x#", "a@b"}) {
    auto bad = post_json(*s.server, "/api/dev/install",
                         nlohmann::json{{"path", s.data / "a.apk"}, {"ip", ip}}.dump());
    EXPECT_EQ(bad.status, 502);
    EXPECT_EQ(bad.body, std::string(texts::kUploadFailed) + "builder error");
  }
}

TEST(DevInstall, RejectsBadBodiesBeforeAnythingRuns) {
  Server s;
  s.tools.program("adb", ToolRun{});
  s.start();
  EXPECT_EQ(post_json(*s.server, "/api/dev/install", "{}").status, 422);
  EXPECT_EQ(post_json(*s.server, "/api/dev/install", "[").status, 400);
  auto nul = post_json(*s.server, "/api/dev/install", R"({"path":"a.apk\u0000x"})");
  EXPECT_EQ(nul.status, 400);
  EXPECT_EQ(nul.body, "경로에 NUL 문자를 쓸 수 없습니다");
  EXPECT_TRUE(s.tools.calls("adb").empty());
}

TEST(NativeInstall, StoresTheApkAndTheTrigger) {
  Server s;
  s.start();
  auto empty = native_install(*s.server, "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, texts::kApkEmpty);
  EXPECT_FALSE(exists(s.data / "update.apk"));
  EXPECT_FALSE(exists(s.data / "pending_install.json"));

  for (std::string body : {std::string("\x01"), std::string("PK\x03\x04\0rest", 9)}) {
    auto r = native_install(*s.server, body);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, nlohmann::json({{"method", "p2p_prompt"},
                                      {"output", texts::kInstallPrompted},
                                      {"success", true}})
                          .dump());
    EXPECT_EQ(read_text(s.data / "update.apk"), body);
    auto trigger = nlohmann::json::parse(read_text(s.data / "pending_install.json"));
    EXPECT_EQ(trigger["path"], s.data / "update.apk");
    auto now = static_cast<std::uint64_t>(time(nullptr));
    EXPECT_LE(trigger["timestamp"].get<std::uint64_t>(), now);
    EXPECT_GE(trigger["timestamp"].get<std::uint64_t>() + 60, now);
    EXPECT_EQ(read_text(s.data / "pending_install.json"),
              nlohmann::json({{"path", s.data / "update.apk"}, {"timestamp", trigger["timestamp"]}})
                  .dump());
  }
}

TEST(NativeInstall, ReportsEachFileThatCannotBeWritten) {
  Server s;
  s.start();
  make_dir(s.data / "pending_install.json");
  auto trigger = native_install(*s.server, "APK");
  EXPECT_EQ(trigger.status, 500);
  EXPECT_THAT(trigger.body, os_error_text(texts::kTriggerWriteFailed, kIsAFolder));
  EXPECT_EQ(read_text(s.data / "update.apk"), "APK");

  std::filesystem::remove(std::filesystem::u8path(s.data / "update.apk"));
  make_dir(s.data / "update.apk");
  auto apk = native_install(*s.server, "APK");
  EXPECT_EQ(apk.status, 500);
  EXPECT_THAT(apk.body, os_error_text(texts::kApkSaveFailed, kIsAFolder));
}

TEST(DevRun, RefusesPackagesOutsideTheRuleBeforeAnythingRuns) {
  Server s;
  s.tools.program("adb", ToolRun{});
  s.start();
  for (const char* package : {"a b", "com.x;reboot", "com-x", "앱", "$(id)"}) {
    auto r = post_json(*s.server, "/api/dev/run", nlohmann::json{{"package", package}}.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, std::string(texts::kBadPackage) + package);
  }
  EXPECT_TRUE(s.tools.calls("adb").empty());
}

TEST(DevRun, LaunchesThroughAdbWhenThePhoneDoesNotAnswer) {
  Server s;
  s.tools.program("adb", {{4, "monkey", {.out = "Events injected: 1\n", .exit = 1}}});
  s.start();
  auto r = post_json(*s.server, "/api/dev/run", R"({"package":"com.x_y.Z9","action":"stop"})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"output":"Events injected: 1","success":false})");
  std::string target = s.phone + ":5555";
  EXPECT_EQ(s.tools.calls("adb"), (Calls{{"connect", target},
                                         {"-s", target, "shell", "monkey", "-p", "com.x_y.Z9", "-c",
                                          "android.intent.category.LAUNCHER", "1"}}));
}

TEST(DevRun, WithoutAdbAnswersAFailedRun) {
  Server s;
  s.start();
  EXPECT_EQ(post_json(*s.server, "/api/dev/run", R"({"package":"com.x"})").body,
            R"({"output":"","success":false})");
}

// Plays the app on the phone: waits for the command and answers it in the result file.
std::thread phone_app(const std::string& dir, std::vector<std::string> writes) {
  return std::thread([dir, writes = std::move(writes)] {
    if (!eventually([&] { return exists(dir + "/pending_app_cmd.json"); })) return;
    for (const auto& w : writes) {
      write_text(dir + "/app_cmd_result.json.tmp", w);
      // Replacing the earlier result, as the app's own rename does on either system.
      std::filesystem::rename(std::filesystem::u8path(dir + "/app_cmd_result.json.tmp"),
                              std::filesystem::u8path(dir + "/app_cmd_result.json"));
      usleep_ms(400);
    }
  });
}

TEST(AppRun, HandsTheCommandToThePhoneAppAndAnswersItsResult) {
  Server s;
  s.start();
  write_text(s.data / "app_cmd_result.json", R"({"stale":true})");
  // A half-written result is looked at again; the whole one is answered with sorted keys.
  auto app =
      phone_app(s.data.path(),
                {"{\"b\":", R"( {"success":true,"output":"ok","a":{"z":1,"y":[{"d":0,"c":1}]}} )"});
  auto r = post_json(*s.server, "/api/app/run", R"({"package":"com.x","action":"restart"})");
  app.join();
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"a":{"y":[{"c":1,"d":0}],"z":1},"output":"ok","success":true})");
  EXPECT_FALSE(exists(s.data / "app_cmd_result.json"));
  auto cmd = nlohmann::json::parse(read_text(s.data / "pending_app_cmd.json"));
  EXPECT_EQ(
      read_text(s.data / "pending_app_cmd.json"),
      nlohmann::json({{"action", "restart"}, {"package", "com.x"}, {"timestamp", cmd["timestamp"]}})
          .dump());

  // The earlier command goes first, so that the app waits for the new one.
  unlink((s.data / "pending_app_cmd.json").c_str());
  auto number = phone_app(s.data.path(), {"1"});
  EXPECT_EQ(post_json(*s.server, "/api/app/run", R"({"package":"p","action":""})").body, "1");
  number.join();
  EXPECT_EQ(nlohmann::json::parse(read_text(s.data / "pending_app_cmd.json"))["action"], "");
}

TEST(AppRun, WithoutAResultAnswersThatTheCommandWasSent) {
  Server s;
  s.start();
  write_text(s.data / "app_cmd_result.json", R"({"stale":true})");
  auto r = post_json(*s.server, "/api/app/run", R"({"package":"any thing;"})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, nlohmann::json({{"output", std::string(texts::kAppCommandSent) + "any thing;"},
                                    {"success", true}})
                        .dump());
  // The stale result was removed before the command went out, and the command stays.
  EXPECT_FALSE(exists(s.data / "app_cmd_result.json"));
  EXPECT_EQ(nlohmann::json::parse(read_text(s.data / "pending_app_cmd.json"))["action"], "start");
}

TEST(AppRun, FailsWhenTheCommandFileCannotBeWritten) {
  Server s;
  s.start();
  make_dir(s.data / "pending_app_cmd.json");
  auto r = post_json(*s.server, "/api/app/run", R"({"package":"p"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.body, os_error_text(texts::kCommandWriteFailed, kIsAFolder));
}

#ifndef _WIN32
// The server's children, by their parent's process id.
std::vector<std::string> children_states(long parent) {
  std::vector<std::string> states;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string stat = read_text(entry.path().string() + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) states.push_back(state);
  }
  return states;
}
#endif

TEST(AdbRun, AHangingAdbHoldsOnlyItsOwnRequestAndRunsToItsEnd) {
  Server s;
  std::string gate = s.tools.path("gate");
  s.tools.program("adb",
                  ToolRun{.wait_for = gate, .write = s.tools.path("finished"), .text = "done"});
  s.start();
  // The caller gives up while adb hangs.
  std::string raw = "POST /api/dev/adb/connect HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                    s.server->token() +
                    "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  EXPECT_EQ(raw_exchange(s.server->host(), s.server->port(), raw, 300), "");
  // Other requests are answered meanwhile.
  EXPECT_EQ(get(*s.server, "/api/app/logcat").status, 200);
  EXPECT_TRUE(eventually([&] { return !s.tools.calls("adb").empty(); }));
#ifndef _WIN32
  EXPECT_TRUE(eventually([&] { return !children_states(s.server->pid()).empty(); }));
#endif
  write_text(gate, "go\n");
  EXPECT_TRUE(eventually([&] { return exists(s.tools.path("finished")); }));
#ifndef _WIN32
  // Nobody waits for its answer any more, and still it is reaped.
  EXPECT_TRUE(eventually([&] { return children_states(s.server->pid()).empty(); }));
#endif
}

}  // namespace
}  // namespace qor::test
