// The shell's rules that a desktop run cannot reach: flags, the quoted folder, panic reports,
// the tray and close handlers, and the start log without a tray icon or with a failing window.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/desktop.hpp"
#include "handlers.hpp"
#include "panic.hpp"
#include "platform/system.hpp"
#include "run.hpp"
#include "setup.hpp"
#include "start_log.hpp"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A folder for the logs, named by APPDATA while it lives; on Linux the data folder too, by
// XDG_DATA_HOME (Windows takes it from the roaming known folder, which no variable moves).
class TempEnv {
 public:
  TempEnv() {
#ifdef _WIN32
    dir_ =
        fs::temp_directory_path() / ("qor-shell-test." + std::to_string(::GetCurrentProcessId()) +
                                     "." + std::to_string(::GetTickCount64()));
    fs::create_directories(dir_);
    ::SetEnvironmentVariableW(L"APPDATA", dir_.c_str());
#else
    char tmpl[] = "/tmp/qor-shell-test.XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("APPDATA", dir_.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
#endif
  }
  ~TempEnv() {
#ifdef _WIN32
    ::SetEnvironmentVariableW(L"APPDATA", nullptr);
#else
    unsetenv("APPDATA");
#endif
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

  // The app data folder that setup_app finds.
  std::string data_dir() const {
#ifdef _WIN32
    return platform::app_data_dir().value_or("");
#else
    return (dir_ / "data" / "com.qor.tessel").string();
#endif
  }

 private:
  fs::path dir_;
};

TEST(IsHiddenLaunch, MatchesWholeArgumentsOnly) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  const Case cases[] = {
      {{"qor"}, false},
      {{"qor", "--hidden"}, true},
      {{"qor", "a", "--minimized", "b"}, true},
      {{"--minimized"}, true},  // the program path counts too
      {{"qor", "\xff\xfe", "--hidden"}, true},
      {{"qor", "--Hidden"}, false},
      {{"qor", "-hidden"}, false},
      {{"qor", "---minimized"}, false},
      {{"qor", "--hidden=1"}, false},
      {{"qor", " --hidden"}, false},
      {{"qor", "--minimize"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(is_hidden_launch(c.args), c.hidden) << shown;
  }
}

TEST(QuotedPath, EscapesLikeTheStartLogNeeds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"/home/u/.local/share/com.qor.tessel", "\"/home/u/.local/share/com.qor.tessel\""},
      {"C:\\Users\\a\\AppData", "\"C:\\\\Users\\\\a\\\\AppData\""},
      {"a\"b'c", "\"a\\\"b'c\""},
      {std::string("t\tr\rn\nz\0e", 9), "\"t\\tr\\rn\\nz\\0e\""},
      {"/home/쿼르/폴더 1", "\"/home/쿼르/폴더 1\""},
      {"e\xcc\x81", "\"e\\u{301}\""},  // combining acute accent
      {"a\xe2\x80\x8b"
       "b",
       "\"a\\u{200b}b\""},  // zero-width space
      {"a\xc2\xa0"
       "b",
       "\"a\\u{a0}b\""},  // no-break space
      {"a\x7f", "\"a\\u{7f}\""},
      {"a\xff"
       "b",
       "\"a\\xffb\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_path(c.in), c.out);
}

TEST(PanicLog, ReportsLocationAndMessageAndKeepsTheLastOne) {
  TempEnv env;
  set_panic_hook(write_panic_log);
  const auto log = env.dir() / "qor_panic.log";

  auto at = [](const std::source_location& loc) {
    return "Panic: panicked at tests/shell/shell_test.cpp:" + std::to_string(loc.line()) + ":" +
           std::to_string(loc.column());
  };
  auto here = std::source_location::current();
  EXPECT_THROW(panic_without_message(here), Panic);
  EXPECT_EQ(read_file(log), at(here) + "\n");

  here = std::source_location::current();
  EXPECT_THROW(panic("두 번째", here), Panic);
  EXPECT_EQ(read_file(log), at(here) + ":\n두 번째\n");

  // A stray exception is recorded with its text; a Panic is not recorded twice.
  record_fatal(std::make_exception_ptr(std::runtime_error("stray")),
               std::source_location::current());
  EXPECT_TRUE(read_file(log).ends_with(":\nstray\n"));
  fs::remove(log);
  record_fatal(std::make_exception_ptr(Panic("seen")), std::source_location::current());
  EXPECT_FALSE(fs::exists(log));
}

// The window and tray icons are made from it: opaque dark blue inside transparent corners.
TEST(ProgramIcon, LoadsAsRgbaRows) {
  auto icon = load_program_icon();
  ASSERT_TRUE(icon);
#ifdef _WIN32
  // At the system's icon size, from the program file's own icon group.
  EXPECT_EQ(icon->width, ::GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(icon->height, ::GetSystemMetrics(SM_CYICON));
#endif
  const int w = icon->width, h = icon->height;
  ASSERT_GT(w, 8);
  ASSERT_EQ(icon->rgba.size(), static_cast<std::size_t>(w) * h * 4);
  auto px = [&](int x, int y) { return &icon->rgba[(static_cast<std::size_t>(y) * w + x) * 4]; };
  EXPECT_EQ(px(0, 0)[3], 0);
  const auto* inside = px(w / 8, h / 2);
  EXPECT_EQ(inside[3], 255);
  EXPECT_LT(inside[0], inside[2]);  // red below blue: the channels are in RGBA order
}

#ifdef _WIN32
// The program file's own resources, read from qor.exe beside the test program.
class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t self[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_GT(n, 0u);
    program_ = fs::path(std::wstring(self, n)).parent_path() / "qor.exe";
    module_ = ::LoadLibraryExW(program_.c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << program_;
  }
  void TearDown() override {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  std::string_view resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC r = ::FindResourceExW(module_, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (r == nullptr) return {};
    HGLOBAL g = ::LoadResource(module_, r);
    return {static_cast<const char*>(::LockResource(g)), ::SizeofResource(module_, r)};
  }

  fs::path program_;
  HMODULE module_ = nullptr;
};

TEST_F(ProgramResources, IconGroupOfSixPngImages) {
  std::string_view group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u);
  auto word = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(group[at]) |
                                 static_cast<unsigned char>(group[at + 1]) << 8);
  };
  ASSERT_EQ(word(4), 6u);
  ASSERT_EQ(group.size(), 6u + 6 * 14);
  std::vector<unsigned> sizes;
  for (std::size_t i = 0; i < 6; ++i) {
    std::size_t e = 6 + i * 14;
    unsigned width = static_cast<unsigned char>(group[e]);
    sizes.push_back(width == 0 ? 256 : width);  // 0 stands for 256
    EXPECT_EQ(word(e + 6), 32u) << "bits per pixel of image " << i;
    std::string_view image = resource(RT_ICON, MAKEINTRESOURCEW(word(e + 12)));
    EXPECT_TRUE(image.starts_with("\x89PNG")) << "image " << i;
  }
  EXPECT_EQ(sizes, (std::vector<unsigned>{16, 24, 32, 48, 64, 256}));
}

TEST_F(ProgramResources, ManifestAndVersion) {
  std::string_view manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string_view::npos);
  EXPECT_NE(manifest.find("publicKeyToken=\"6595b64144ccf1df\""), std::string_view::npos);

  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeW(program_.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(program_.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);           // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  auto text = [&](const wchar_t* field) {
    wchar_t* value = nullptr;
    UINT n = 0;
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
    if (!::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &n)) {
      return std::wstring();
    }
    return std::wstring(value, n > 0 ? n - 1 : 0);
  };
  EXPECT_EQ(text(L"CompanyName"), L"Qor");
  EXPECT_EQ(text(L"FileDescription"), L"Qor");
  EXPECT_EQ(text(L"ProductName"), L"Qor");
  EXPECT_EQ(text(L"FileVersion"), L"0.1.0");
  EXPECT_EQ(text(L"ProductVersion"), L"0.1.0");
}
#endif

class FakeWindow : public Window {
 public:
  std::string_view label() const override { return "main"; }
  Expected<void, DesktopError> navigate(std::string_view) override { return op("navigate"); }
  Expected<void, DesktopError> show() override { return op("show"); }
  Expected<void, DesktopError> hide() override { return op("hide"); }
  Expected<void, DesktopError> unminimize() override { return op("unminimize"); }
  Expected<void, DesktopError> set_focus() override { return op("focus"); }
  Expected<bool, DesktopError> is_visible() override {
    if (visible_fails) return unexpected(DesktopError{"no"});
    return visible;
  }

  bool visible = true;
  bool visible_fails = false;
  bool ops_fail = false;
  std::vector<std::string> ops;

 private:
  Expected<void, DesktopError> op(const char* name) {
    ops.push_back(name);
    if (ops_fail) return unexpected(DesktopError{"failed"});
    return {};
  }
};

class FakeApp : public App {
 public:
  const std::optional<Icon>& default_window_icon() const override { return icon; }
  Expected<void, DesktopError> build_tray(TrayOptions options) override {
    tray = std::move(options);
    return {};
  }
  Expected<Window*, DesktopError> build_window(const WindowOptions& options) override {
    built = options;
    if (window_fails) return unexpected(DesktopError{"no window"});
    has_window = true;
    return &window;
  }
  Window* get_window(std::string_view label) override {
    return has_window && label == "main" ? &window : nullptr;
  }
  void exit(int code) override { exit_code = code; }

  std::optional<Icon> icon;
  std::optional<TrayOptions> tray;
  std::optional<WindowOptions> built;
  bool window_fails = false;
  bool has_window = true;
  FakeWindow window;
  std::optional<int> exit_code;
};

using Ops = std::vector<std::string>;
const Ops kBringBack = {"show", "unminimize", "focus"};

TEST(TrayHandlers, LeftReleaseTogglesAndNothingElseDoes) {
  using K = TrayEvent::Kind;
  using B = MouseButton;
  using S = ButtonState;
  struct Case {
    TrayEvent event;
    bool visible;
    bool visible_fails;
    Ops ops;
  };
  const Case cases[] = {
      {{K::kClick, B::kLeft, S::kUp}, true, false, {"hide"}},
      {{K::kClick, B::kLeft, S::kUp}, false, false, kBringBack},
      {{K::kClick, B::kLeft, S::kUp}, true, true, kBringBack},  // a failed question: not visible
      {{K::kClick, B::kLeft, S::kDown}, true, false, {}},
      {{K::kClick, B::kRight, S::kUp}, true, false, {}},
      {{K::kClick, B::kMiddle, S::kUp}, false, false, {}},
      {{K::kDoubleClick, B::kLeft, S::kUp}, true, false, {}},
      {{K::kEnter, B::kLeft, S::kUp}, true, false, {}},
      {{K::kLeave, B::kLeft, S::kUp}, false, false, {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    FakeApp app;
    app.window.visible = cases[i].visible;
    app.window.visible_fails = cases[i].visible_fails;
    handle_tray_click(app, cases[i].event);
    EXPECT_EQ(app.window.ops, cases[i].ops) << "case " << i;
  }
}

TEST(TrayHandlers, MenuShowsOrQuitsAndIgnoresFailures) {
  FakeApp app;
  app.window.ops_fail = true;  // every step is tried even when the one before failed
  handle_tray_menu(app, {"show"});
  EXPECT_EQ(app.window.ops, kBringBack);
  EXPECT_FALSE(app.exit_code);

  app.window.ops.clear();
  handle_tray_menu(app, {"Show"});
  handle_tray_menu(app, {""});
  EXPECT_TRUE(app.window.ops.empty());
  EXPECT_FALSE(app.exit_code);

  handle_tray_menu(app, {"quit"});
  EXPECT_EQ(app.exit_code, 0);

  FakeApp no_window;
  no_window.has_window = false;
  handle_tray_menu(no_window, {"show"});
  handle_tray_click(no_window, {TrayEvent::Kind::kClick, MouseButton::kLeft, ButtonState::kUp});
  EXPECT_TRUE(no_window.window.ops.empty());
}

TEST(HideOnClose, PreventsTheCloseAndHides) {
  FakeWindow w;
  WindowEvent close(WindowEvent::Kind::kCloseRequested);
  hide_on_close(w, close);
  EXPECT_TRUE(close.close_prevented());
  EXPECT_EQ(w.ops, Ops{"hide"});

  FakeWindow other_w;
  WindowEvent other(WindowEvent::Kind::kOther);
  hide_on_close(other_w, other);
  EXPECT_FALSE(other.close_prevented());
  EXPECT_TRUE(other_w.ops.empty());
}

// These bind port 8765: tests/shell/run.sh runs each in a network namespace of its own.
bool in_own_netns() { return std::getenv("QOR_SHELL_OWN_NETNS") != nullptr; }

TEST(SetupInNetns, WithoutIconThereIsNoTrayAndFiveLines) {
  if (!in_own_netns()) GTEST_SKIP() << "needs a network namespace of its own";
  TempEnv env;
  FakeApp app;
  app.has_window = false;
  ASSERT_TRUE(setup_app(app, {"qor", "--minimized"}));
  EXPECT_FALSE(app.tray);
  EXPECT_EQ(read_file(env.dir() / "qor_start.log"),
            "포트 바인딩 성공, port: 8765\n"
            "서버 spawn 완료\n"
            "트레이 아이콘 존재: false\n"
            "웹뷰 윈도우 빌드 시작\n"
            "웹뷰 윈도우 빌드 완료\n");
  ASSERT_TRUE(app.built);
  std::string data = env.data_dir();
  std::string token = read_file(fs::path(std::u8string(data.begin(), data.end())) / "token");
  EXPECT_EQ(app.built->url, "http://127.0.0.1:8765/?token=" + token);
  EXPECT_EQ(app.built->label, "main");
  EXPECT_EQ(app.built->title, "쿼르 · 테셀");
  EXPECT_EQ(app.built->width, 1100);
  EXPECT_EQ(app.built->height, 760);
  EXPECT_FALSE(app.built->visible);
}

TEST(SetupInNetns, StoredTokenOfAnyBytesStillGivesOneAddress) {
  if (!in_own_netns()) GTEST_SKIP() << "needs a network namespace of its own";
  TempEnv env;
  std::string data = env.data_dir();
  fs::path dir(std::u8string(data.begin(), data.end()));
  fs::create_directories(dir);
  const std::string token = "abcdefgh ijkl#m+n%zz/?&=토큰";
  std::ofstream(dir / "token", std::ios::binary) << token;
  FakeApp app;
  app.has_window = false;
  ASSERT_TRUE(setup_app(app, {"qor"}));
  ASSERT_TRUE(app.built);
  EXPECT_EQ(
      app.built->url,
      "http://127.0.0.1:8765/?token=abcdefgh%20ijkl%23m%2Bn%25zz%2F%3F%26%3D%ED%86%A0%ED%81%B0");
}

TEST(SetupInNetns, FailingWindowLeavesTheDirLine) {
  if (!in_own_netns()) GTEST_SKIP() << "needs a network namespace of its own";
  TempEnv env;
  FakeApp app;
  app.icon = Icon{1, 1, {0, 0, 0, 0}};
  app.window_fails = true;
  auto done = setup_app(app, {"qor"});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "no window");
  ASSERT_TRUE(app.tray);
  EXPECT_EQ(app.tray->tooltip, "쿼르 · 테셀");
  EXPECT_FALSE(app.tray->menu_on_left_click);
  ASSERT_EQ(app.tray->menu.size(), 2u);
  EXPECT_EQ(app.tray->menu[0].id, "show");
  EXPECT_EQ(app.tray->menu[0].text, "쿼르 열기");
  EXPECT_EQ(app.tray->menu[1].id, "quit");
  EXPECT_EQ(app.tray->menu[1].text, "종료");
  EXPECT_TRUE(app.built->visible);
  EXPECT_EQ(read_file(env.dir() / "qor_start.log"), "dir: " + quoted_path(env.data_dir()) + "\n");
#ifdef _WIN32
  // The roaming folder, every backslash doubled.
  EXPECT_TRUE(read_file(env.dir() / "qor_start.log")
                  .ends_with("\\\\AppData\\\\Roaming\\\\com.qor.tessel\"\n"));
#endif
}

}  // namespace
}  // namespace qor::shell
