// Implements desktop/desktop.hpp on Linux: GTK 3 with a WebKitGTK webview and a GtkStatusIcon
// tray icon.

// GtkStatusIcon is deprecated in GTK 3, but it is what X11 tray hosts (XEmbed) show, and unlike
// the indicator libraries it reports a plain left click, which the tray needs for its toggle.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop/app_base.hpp"
#include "desktop/desktop.hpp"
#include "desktop/guarded.hpp"

extern const unsigned char qor_program_icon[];
extern const std::size_t qor_program_icon_size;

namespace qor::shell {

namespace {

GdkPixbuf* pixbuf_from(const Icon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                            icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pb;
}

class GtkApp;

class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(GtkApp& app, const WindowOptions& options);

  std::string_view label() const override { return label_; }
  bool destroyed() const { return window_ == nullptr; }

  Expected<void, DesktopError> navigate(std::string_view url) override {
    if (destroyed()) return gone();
    webkit_web_view_load_uri(view_, std::string(url).c_str());
    return {};
  }
  Expected<void, DesktopError> show() override {
    if (destroyed()) return gone();
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }
  Expected<void, DesktopError> hide() override {
    if (destroyed()) return gone();
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }
  Expected<void, DesktopError> unminimize() override {
    if (destroyed()) return gone();
    gtk_window_deiconify(window_);
    return {};
  }
  Expected<void, DesktopError> set_focus() override {
    if (destroyed()) return gone();
    // The time of the click or menu choice that asked for it, so that the window manager's
    // focus-stealing rule lets the window come to the front.
    gtk_window_present_with_time(window_, gtk_get_current_event_time());
    return {};
  }
  Expected<bool, DesktopError> is_visible() override {
    if (destroyed()) return gone();
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  }

 private:
  static Unexpected<DesktopError> gone() {
    return unexpected(DesktopError{"the window no longer exists"});
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  GtkApp& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

struct Tray {
  GtkApp* app = nullptr;
  TrayOptions options;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::string> ids;
};

MouseButton button_of(guint button) {
  switch (button) {
    case 1:
      return MouseButton::kLeft;
    case 2:
      return MouseButton::kMiddle;
    default:
      return MouseButton::kRight;
  }
}

class GtkApp final : public AppBase<GtkShellWindow, Tray> {
 public:
  GtkApp(AppBuilder builder, AppContext context) : AppBase(std::move(builder), std::move(context)) {
    if (context_.default_window_icon) {
      GdkPixbuf* pb = pixbuf_from(*context_.default_window_icon);
      gtk_window_set_default_icon(pb);
      g_object_unref(pb);
    }
  }

  Expected<void, DesktopError> build_tray(TrayOptions options) override {
    auto tray = std::make_unique<Tray>();
    tray->app = this;
    tray->options = std::move(options);
    GdkPixbuf* pb = pixbuf_from(tray->options.icon);
    tray->icon = gtk_status_icon_new_from_pixbuf(pb);
    g_object_unref(pb);
    if (tray->icon == nullptr) return unexpected(DesktopError{"the tray icon could not be made"});
    gtk_status_icon_set_tooltip_text(tray->icon, tray->options.tooltip.c_str());
    gtk_status_icon_set_title(tray->icon, tray->options.tooltip.c_str());

    tray->menu = gtk_menu_new();
    tray->ids.reserve(tray->options.menu.size());
    for (const auto& item : tray->options.menu) {
      tray->ids.push_back(item.id);
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(mi, item.enabled ? TRUE : FALSE);
      g_object_set_data(G_OBJECT(mi), "qor-tray", tray.get());
      g_signal_connect(mi, "activate", G_CALLBACK(on_menu_item),
                       const_cast<char*>(tray->ids.back().c_str()));
      gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), mi);
    }
    gtk_widget_show_all(tray->menu);
    g_signal_connect(tray->icon, "button-press-event", G_CALLBACK(on_button), tray.get());
    g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(on_button), tray.get());
    gtk_status_icon_set_visible(tray->icon, TRUE);
    trays_.push_back(std::move(tray));
    return {};
  }

  Expected<Window*, DesktopError> build_window(const WindowOptions& options) override {
    if (auto free = label_is_free(options.label); !free) return unexpected(free.error());
    windows_.push_back(std::make_unique<GtkShellWindow>(*this, options));
    return windows_.back().get();
  }

  void exit(int code) override {
    exit_code_ = code;
    gtk_main_quit();
  }

  [[noreturn]] void run() override {
    g_idle_add_full(G_PRIORITY_HIGH, on_ready, this, nullptr);
    gtk_main();
    std::fflush(nullptr);
    // The server task and its connections end with the process; nothing is torn down.
    std::_Exit(exit_code_);
  }

 private:
  static gboolean on_ready(gpointer self) {
    guarded([self] { static_cast<GtkApp*>(self)->run_setup(); });
    return G_SOURCE_REMOVE;
  }

  static void on_menu_item(GtkMenuItem* item, gpointer id) {
    guarded([item, id] {
      auto* tray = static_cast<Tray*>(g_object_get_data(G_OBJECT(item), "qor-tray"));
      report_menu_choice(*tray->app, tray->options, static_cast<const char*>(id));
    });
  }

  static gboolean on_button(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
    guarded([ev, data] {
      auto* tray = static_cast<Tray*>(data);
      TrayEvent te;
      te.button = button_of(ev->button);
      if (ev->type == GDK_2BUTTON_PRESS || ev->type == GDK_3BUTTON_PRESS) {
        te.kind = TrayEvent::Kind::kDoubleClick;
        te.state = ButtonState::kDown;
      } else {
        te.kind = TrayEvent::Kind::kClick;
        te.state = ev->type == GDK_BUTTON_RELEASE ? ButtonState::kUp : ButtonState::kDown;
      }
      if (te.kind == TrayEvent::Kind::kClick && te.state == ButtonState::kDown &&
          opens_tray_menu(tray->options, te.button)) {
        gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), reinterpret_cast<GdkEvent*>(ev));
      }
      report_tray_event(*tray->app, tray->options, te);
    });
    return TRUE;
  }
};

GtkShellWindow::GtkShellWindow(GtkApp& app, const WindowOptions& options)
    : app_(app), label_(options.label) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_role(window_, label_.c_str());
  gtk_window_set_default_size(window_, options.width, options.height);
  // The page and its address carry the token; an ephemeral view keeps no copy of them in a disk
  // cache or any other web storage on disk.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "is-ephemeral", TRUE, nullptr));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  webkit_web_view_load_uri(view_, options.url.c_str());
  if (options.visible) gtk_widget_show(GTK_WIDGET(window_));
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  bool prevented = false;
  guarded([self, &prevented] {
    auto* w = static_cast<GtkShellWindow*>(self);
    WindowEvent event(WindowEvent::Kind::kCloseRequested);
    w->app_.window_event(*w, event);
    prevented = event.close_prevented();
  });
  return prevented ? TRUE : FALSE;
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  w->window_ = nullptr;
  w->view_ = nullptr;
}

}  // namespace

Expected<std::unique_ptr<BuiltApp>, DesktopError> build_app(AppBuilder builder,
                                                            AppContext context) {
  g_set_prgname("qor");
  g_set_application_name(context.product_name.c_str());
  // The tray icon lives only on X11, so under Wayland XWayland comes first; without it the
  // window still opens, only without a tray icon.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return unexpected(
        DesktopError{std::string("cannot open display: ") + (display != nullptr ? display : "")});
  }
  return std::unique_ptr<BuiltApp>(
      std::make_unique<GtkApp>(std::move(builder), std::move(context)));
}

std::optional<Icon> load_program_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::nullopt;
  std::optional<Icon> out;
  if (gdk_pixbuf_loader_write(loader, qor_program_icon, qor_program_icon_size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) {
      GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
      if (rgba != nullptr) {
        Icon icon;
        icon.width = gdk_pixbuf_get_width(rgba);
        icon.height = gdk_pixbuf_get_height(rgba);
        int stride = gdk_pixbuf_get_rowstride(rgba);
        const guint8* px = gdk_pixbuf_read_pixels(rgba);
        icon.rgba.resize(static_cast<std::size_t>(icon.width) * icon.height * 4);
        for (int y = 0; y < icon.height; ++y) {
          std::memcpy(icon.rgba.data() + static_cast<std::size_t>(y) * icon.width * 4,
                      px + static_cast<std::size_t>(y) * stride,
                      static_cast<std::size_t>(icon.width) * 4);
        }
        out = std::move(icon);
        g_object_unref(rgba);
      }
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

}  // namespace qor::shell
