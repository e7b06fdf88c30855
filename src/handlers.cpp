#include "handlers.hpp"

#include "texts.hpp"

namespace qor::shell {

namespace {

void bring_back(Window& window) {
  (void)window.show();
  (void)window.unminimize();
  (void)window.set_focus();
}

}  // namespace

void handle_tray_menu(App& app, const MenuEvent& event) {
  if (event.id == texts::kMenuShowId) {
    if (Window* w = app.get_window(texts::kMainLabel)) bring_back(*w);
  } else if (event.id == texts::kMenuQuitId) {
    app.exit(0);
  }
}

void handle_tray_click(App& app, const TrayEvent& event) {
  if (event.kind != TrayEvent::Kind::kClick || event.button != MouseButton::kLeft ||
      event.state != ButtonState::kUp) {
    return;
  }
  Window* w = app.get_window(texts::kMainLabel);
  if (w == nullptr) return;
  auto visible = w->is_visible();
  if (visible && *visible) {
    (void)w->hide();
  } else {
    bring_back(*w);
  }
}

void hide_on_close(Window& window, WindowEvent& event) {
  if (event.kind() != WindowEvent::Kind::kCloseRequested) return;
  event.prevent_close();
  (void)window.hide();
}

}  // namespace qor::shell
