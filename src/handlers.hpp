#pragma once
// What the tray menu, the tray icon and a window's close button do.

#include "desktop/desktop.hpp"

namespace qor::shell {

// "show" brings the main window back, restored and focused; "quit" ends the process with 0.
void handle_tray_menu(App& app, const MenuEvent& event);

// The left button's release toggles the main window; every other tray event is ignored.
void handle_tray_click(App& app, const TrayEvent& event);

// Closing a window only hides it, so the server and the tray icon stay.
void hide_on_close(Window& window, WindowEvent& event);

}  // namespace qor::shell
