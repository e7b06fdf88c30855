#pragma once
// The half of a desktop application that is the same on every system: the builder's setup step
// and window handlers, the windows by label, the trays and what their clicks and menus report.
// Included by gtk_desktop.cpp and win32_desktop.cpp; each system adds its own event loop.

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/desktop.hpp"
#include "panic.hpp"
#include "texts.hpp"

namespace qor::shell {

// Whether a click of `button` on the tray icon opens its menu: the right button always, the left
// one only when the tray asked for it (otherwise the left click is the shell's own).
inline bool opens_tray_menu(const TrayOptions& options, MouseButton button) {
  return button == MouseButton::kRight ||
         (button == MouseButton::kLeft && options.menu_on_left_click);
}

inline void report_tray_event(App& app, const TrayOptions& options, const TrayEvent& event) {
  if (options.on_event) options.on_event(app, event);
}

inline void report_menu_choice(App& app, const TrayOptions& options, std::string id) {
  if (options.on_menu) options.on_menu(app, MenuEvent{std::move(id)});
}

// ShellWindow is the system's Window, which knows whether its system window is gone; Tray is
// the system's record of one tray icon.
template <class ShellWindow, class Tray>
class AppBase : public App, public BuiltApp {
 public:
  AppBase(AppBuilder builder, AppContext context)
      : builder_(std::move(builder)), context_(std::move(context)) {}

  const std::optional<Icon>& default_window_icon() const override {
    return context_.default_window_icon;
  }

  Window* get_window(std::string_view label) override {
    for (auto& w : windows_) {
      if (!w->destroyed() && w->label() == label) return w.get();
    }
    return nullptr;
  }

  void window_event(Window& window, WindowEvent& event) {
    for (auto& handler : builder_.window_event_handlers) handler(window, event);
  }

 protected:
  // Labels name windows to the handlers, so a second live window may not take one in use.
  Expected<void, DesktopError> label_is_free(const std::string& label) {
    if (get_window(label) != nullptr) {
      return unexpected(DesktopError{"a window labelled " + label + " already exists"});
    }
    return {};
  }

  // Once the event loop has started. A failure is reported at the system's own call, so that
  // the panic log names the file of the system it happened on.
  void run_setup(std::source_location loc = std::source_location::current()) {
    if (auto done = builder_.setup(*this); !done) {
      panic(std::string(texts::kSetupFailed) + done.error().text, loc);
    }
  }

  AppBuilder builder_;
  AppContext context_;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  std::vector<std::unique_ptr<Tray>> trays_;
  int exit_code_ = 0;
};

}  // namespace qor::shell
