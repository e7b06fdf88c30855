// Implements desktop/desktop.hpp on Windows: Win32 top-level windows whose page is a PageView,
// and notification-area icons (Shell_NotifyIconW) that report to a hidden host window.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop/app_base.hpp"
#include "desktop/desktop.hpp"
#include "desktop/guarded.hpp"
#include "desktop/page_view_win.hpp"
#include "platform/system.hpp"
#include "platform/win32.hpp"

namespace qor::shell {

namespace {

namespace win32 = platform::win32;

// The icon group that the resources compile in (qor.rc): the program's own icon.
constexpr int kProgramIconId = 32512;
constexpr wchar_t kHostClass[] = L"QorHost";
constexpr wchar_t kWindowClass[] = L"QorWindow";
// The host window's own messages: the tray icons' callbacks, and the event loop's start.
constexpr UINT kTrayMessage = WM_APP + 1;
constexpr UINT kReadyMessage = WM_APP + 2;

Unexpected<DesktopError> system_failure(std::string_view what) {
  return unexpected(
      DesktopError{std::string(what) + ": " + platform::error_text(win32::last_error())});
}

// Our own texts are valid UTF-8; one that is not shows as nothing rather than as another text.
std::wstring wide(std::string_view text) {
  auto out = win32::widen(text);
  return out ? std::move(*out) : std::wstring();
}

HINSTANCE instance() { return ::GetModuleHandleW(nullptr); }

HICON program_icon(int width_metric, int height_metric) {
  int cx = ::GetSystemMetrics(width_metric);
  int cy = ::GetSystemMetrics(height_metric);
  return static_cast<HICON>(::LoadImageW(instance(), MAKEINTRESOURCEW(kProgramIconId), IMAGE_ICON,
                                         cx > 0 ? cx : 32, cy > 0 ? cy : 32, LR_DEFAULTCOLOR));
}

BITMAPINFO top_down_32bpp(int width, int height) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

// An icon made from an RGBA image: a 32-bit colour bitmap with its alpha, and an empty mask.
HICON icon_from(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  BITMAPINFO bi = top_down_32bpp(icon.width, icon.height);
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  auto* px = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    px[i] = icon.rgba[i + 2];
    px[i + 1] = icon.rgba[i + 1];
    px[i + 2] = icon.rgba[i];
    px[i + 3] = icon.rgba[i + 3];
  }
  // Rows of a monochrome bitmap are padded to 16 bits; all zeros lets the alpha decide.
  std::vector<std::uint8_t> zeros(static_cast<std::size_t>((icon.width + 15) / 16) * 2 *
                                  icon.height);
  HBITMAP mask = ::CreateBitmap(icon.width, icon.height, 1, 1, zeros.data());
  HICON out = nullptr;
  if (mask != nullptr) {
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = color;
    out = ::CreateIconIndirect(&info);
    ::DeleteObject(mask);
  }
  ::DeleteObject(color);
  return out;
}

class Win32App;

class Win32Window final : public Window {
 public:
  Win32Window(Win32App& app, std::string label) : app_(app), label_(std::move(label)) {}
  ~Win32Window() override {
    if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
  }

  // Makes the system window; false with the thread's last error set when it cannot be made.
  bool create(const WindowOptions& options);

  std::string_view label() const override { return label_; }
  bool destroyed() const { return hwnd_ == nullptr; }
  HWND hwnd() const { return hwnd_; }

  Expected<void, DesktopError> navigate(std::string_view url) override {
    if (destroyed()) return gone();
    if (view_) view_->navigate(url);
    return {};
  }
  Expected<void, DesktopError> show() override {
    if (destroyed()) return gone();
    ::ShowWindow(hwnd_, SW_SHOW);
    return {};
  }
  Expected<void, DesktopError> hide() override {
    if (destroyed()) return gone();
    ::ShowWindow(hwnd_, SW_HIDE);
    return {};
  }
  Expected<void, DesktopError> unminimize() override {
    if (destroyed()) return gone();
    if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
    return {};
  }
  Expected<void, DesktopError> set_focus() override {
    if (destroyed()) return gone();
    // Allowed right after a click on the tray icon or its menu: the shell hands this process the
    // right to take the foreground for it.
    if (!::SetForegroundWindow(hwnd_)) {
      return unexpected(DesktopError{"the window could not be brought to the front"});
    }
    ::SetFocus(hwnd_);
    return {};
  }
  Expected<bool, DesktopError> is_visible() override {
    if (destroyed()) return gone();
    // True for a minimized window too.
    return ::IsWindowVisible(hwnd_) != FALSE;
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  static Unexpected<DesktopError> gone() {
    return unexpected(DesktopError{"the window no longer exists"});
  }

  Win32App& app_;
  std::string label_;
  HWND hwnd_ = nullptr;
  std::unique_ptr<PageView> view_;
};

struct Tray {
  TrayOptions options;
  HICON icon = nullptr;
  HMENU menu = nullptr;
  NOTIFYICONDATAW data{};

  ~Tray() {
    if (menu != nullptr) ::DestroyMenu(menu);
    if (icon != nullptr) ::DestroyIcon(icon);
  }
};

// What a tray callback's mouse message stands for, or nothing for one the shell has no event for.
std::optional<TrayEvent> tray_event_of(UINT msg) {
  using K = TrayEvent::Kind;
  using B = MouseButton;
  using S = ButtonState;
  switch (msg) {
    case WM_LBUTTONDOWN:
      return TrayEvent{K::kClick, B::kLeft, S::kDown};
    case WM_LBUTTONUP:
      return TrayEvent{K::kClick, B::kLeft, S::kUp};
    case WM_RBUTTONDOWN:
      return TrayEvent{K::kClick, B::kRight, S::kDown};
    case WM_RBUTTONUP:
      return TrayEvent{K::kClick, B::kRight, S::kUp};
    case WM_MBUTTONDOWN:
      return TrayEvent{K::kClick, B::kMiddle, S::kDown};
    case WM_MBUTTONUP:
      return TrayEvent{K::kClick, B::kMiddle, S::kUp};
    case WM_LBUTTONDBLCLK:
      return TrayEvent{K::kDoubleClick, B::kLeft, S::kDown};
    case WM_RBUTTONDBLCLK:
      return TrayEvent{K::kDoubleClick, B::kRight, S::kDown};
    case WM_MBUTTONDBLCLK:
      return TrayEvent{K::kDoubleClick, B::kMiddle, S::kDown};
    case WM_MOUSEMOVE:
      return TrayEvent{K::kMove, B::kLeft, S::kUp};
    default:
      return std::nullopt;
  }
}

class Win32App final : public AppBase<Win32Window, Tray> {
 public:
  Win32App(AppBuilder builder, AppContext context, HWND host)
      : AppBase(std::move(builder), std::move(context)), host_(host) {
    ::SetWindowLongPtrW(host_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  Expected<void, DesktopError> build_tray(TrayOptions options) override {
    auto tray = std::make_unique<Tray>();
    tray->options = std::move(options);
    tray->icon = icon_from(tray->options.icon);
    if (tray->icon == nullptr) return system_failure("the tray icon could not be made");
    tray->menu = ::CreatePopupMenu();
    if (tray->menu == nullptr) return system_failure("the tray menu could not be made");
    UINT command = 1;  // 0 is TrackPopupMenuEx's "nothing chosen"
    for (const auto& item : tray->options.menu) {
      UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
      if (!::AppendMenuW(tray->menu, flags, command++, wide(item.text).c_str())) {
        return system_failure("the tray menu could not be made");
      }
    }
    NOTIFYICONDATAW& d = tray->data;
    d.cbSize = sizeof d;
    d.hWnd = host_;
    d.uID = static_cast<UINT>(trays_.size() + 1);
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = kTrayMessage;
    d.hIcon = tray->icon;
    std::wstring tip = wide(tray->options.tooltip);
    tip.resize(std::min(tip.size(), std::size(d.szTip) - 1));
    std::wmemcpy(d.szTip, tip.c_str(), tip.size() + 1);
    if (!::Shell_NotifyIconW(NIM_ADD, &d)) {
      return unexpected(DesktopError{"the tray icon could not be added to the notification area"});
    }
    trays_.push_back(std::move(tray));
    return {};
  }

  Expected<Window*, DesktopError> build_window(const WindowOptions& options) override {
    if (auto free = label_is_free(options.label); !free) return unexpected(free.error());
    auto window = std::make_unique<Win32Window>(*this, options.label);
    if (!window->create(options)) return system_failure("the window could not be made");
    windows_.push_back(std::move(window));
    return windows_.back().get();
  }

  void exit(int code) override {
    exit_code_ = code;
    ::PostQuitMessage(0);
  }

  [[noreturn]] void run() override {
    ::PostMessageW(host_, kReadyMessage, 0, 0);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    // An icon left behind would stay in the notification area until the pointer passes over it.
    for (auto& tray : trays_) ::Shell_NotifyIconW(NIM_DELETE, &tray->data);
    std::fflush(nullptr);
    // The server task and its connections end with the process; nothing is torn down.
    std::_Exit(exit_code_);
  }

  static LRESULT CALLBACK host_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* app = reinterpret_cast<Win32App*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (app != nullptr) {
      if (msg == kReadyMessage) {
        guarded([app] { app->run_setup(); });
        return 0;
      }
      if (msg == kTrayMessage) {
        guarded([app, wp, lp] { app->tray_callback(static_cast<UINT>(wp), LOWORD(lp)); });
        return 0;
      }
      if (msg == taskbar_created()) {
        // Explorer started again and forgot its icons.
        for (auto& tray : app->trays_) ::Shell_NotifyIconW(NIM_ADD, &tray->data);
        return 0;
      }
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
  }

  static UINT taskbar_created() {
    static const UINT msg = ::RegisterWindowMessageW(L"TaskbarCreated");
    return msg;
  }

 private:
  void tray_callback(UINT id, UINT mouse_msg) {
    if (id == 0 || id > trays_.size()) return;
    Tray& tray = *trays_[id - 1];
    auto event = tray_event_of(mouse_msg);
    if (!event) return;
    report_tray_event(*this, tray.options, *event);
    if (event->kind == TrayEvent::Kind::kClick && event->state == ButtonState::kUp &&
        opens_tray_menu(tray.options, event->button)) {
      show_menu(tray);
    }
  }

  void show_menu(Tray& tray) {
    POINT at;
    if (!::GetCursorPos(&at)) return;
    // Without the foreground the menu would not close when the user clicks elsewhere; the
    // message after it lets the menu close properly the next time too.
    ::SetForegroundWindow(host_);
    UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(
        tray.menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, host_, nullptr));
    ::PostMessageW(host_, WM_NULL, 0, 0);
    if (chosen == 0 || chosen > tray.options.menu.size()) return;
    report_menu_choice(*this, tray.options, tray.options.menu[chosen - 1].id);
  }

  HWND host_;
};

bool Win32Window::create(const WindowOptions& options) {
  constexpr DWORD style = WS_OVERLAPPEDWINDOW;
  // The size given is the inner one; the program is not DPI-aware, so the system scales it.
  RECT frame{0, 0, options.width, options.height};
  ::AdjustWindowRectEx(&frame, style, FALSE, 0);
  HWND hwnd = ::CreateWindowExW(0, kWindowClass, wide(options.title).c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                nullptr, nullptr, instance(), this);
  if (hwnd == nullptr) return false;
  view_ = make_page_view(hwnd_, options.url);
  if (options.visible) ::ShowWindow(hwnd_, SW_SHOW);
  return true;
}

LRESULT CALLBACK Win32Window::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_CLOSE: {
      bool prevented = false;
      guarded([self, &prevented] {
        WindowEvent event(WindowEvent::Kind::kCloseRequested);
        self->app_.window_event(*self, event);
        prevented = event.close_prevented();
      });
      if (!prevented) ::DestroyWindow(hwnd);
      return 0;
    }
    case WM_SIZE:
      if (self->view_) {
        RECT area;
        if (::GetClientRect(hwnd, &area)) self->view_->place(area);
      }
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->view_.reset();
      self->hwnd_ = nullptr;
      break;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

bool register_classes() {
  WNDCLASSEXW host{};
  host.cbSize = sizeof host;
  host.lpfnWndProc = Win32App::host_proc;
  host.hInstance = instance();
  host.lpszClassName = kHostClass;
  WNDCLASSEXW window{};
  window.cbSize = sizeof window;
  window.lpfnWndProc = Win32Window::proc;
  window.hInstance = instance();
  window.hIcon = program_icon(SM_CXICON, SM_CYICON);
  window.hIconSm = program_icon(SM_CXSMICON, SM_CYSMICON);
  window.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // The colour that the page view's plain controls draw on.
  window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window.lpszClassName = kWindowClass;
  return ::RegisterClassExW(&host) != 0 && ::RegisterClassExW(&window) != 0;
}

}  // namespace

Expected<std::unique_ptr<BuiltApp>, DesktopError> build_app(AppBuilder builder,
                                                            AppContext context) {
  if (!register_classes()) return system_failure("the window classes could not be registered");
  // Never shown: it receives the tray icons' callbacks. A top-level window rather than a
  // message-only one, since only those hear that Explorer has started again.
  HWND host = ::CreateWindowExW(WS_EX_TOOLWINDOW, kHostClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, instance(), nullptr);
  if (host == nullptr) return system_failure("the host window could not be made");
  return std::unique_ptr<BuiltApp>(
      std::make_unique<Win32App>(std::move(builder), std::move(context), host));
}

std::optional<Icon> load_program_icon() {
  HICON icon = program_icon(SM_CXICON, SM_CYICON);
  if (icon == nullptr) return std::nullopt;
  std::optional<Icon> out;
  ICONINFO info{};
  if (::GetIconInfo(icon, &info)) {
    BITMAP bm{};
    if (info.hbmColor != nullptr && ::GetObjectW(info.hbmColor, sizeof bm, &bm) == sizeof bm &&
        bm.bmWidth > 0 && bm.bmHeight > 0) {
      Icon image;
      image.width = bm.bmWidth;
      image.height = bm.bmHeight;
      image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
      BITMAPINFO bi = top_down_32bpp(image.width, image.height);
      HDC screen = ::GetDC(nullptr);
      int rows = ::GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(image.height),
                             image.rgba.data(), &bi, DIB_RGB_COLORS);
      ::ReleaseDC(nullptr, screen);
      if (rows == image.height) {
        for (std::size_t i = 0; i < image.rgba.size(); i += 4)
          std::swap(image.rgba[i], image.rgba[i + 2]);
        out = std::move(image);
      }
    }
    if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
  }
  ::DestroyIcon(icon);
  return out;
}

}  // namespace qor::shell
