#include "setup.hpp"

#ifndef _WIN32
#include <fcntl.h>

#include <cerrno>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/parse.hpp>
#include <exception>
#include <optional>
#include <source_location>
#include <thread>

#include "app/app.hpp"
#include "common/percent.hpp"
#include "handlers.hpp"
#include "panic.hpp"
#include "platform/system.hpp"
#include "run.hpp"
#include "runtime.hpp"
#include "server/access.hpp"
#include "start_log.hpp"
#include "texts.hpp"

namespace qor::shell {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::string line(std::string_view a, std::string_view b = {}) {
  std::string out(a);
  out += b;
  out += '\n';
  return out;
}

std::optional<tcp::acceptor> bind_once(asio::io_context& ioc) {
  tcp::acceptor acceptor(ioc);
  boost::system::error_code ec;
  acceptor.open(tcp::v4(), ec);
#ifndef _WIN32
  // Without it a restart within a minute of quitting finds the port held by connections that
  // wait out TIME_WAIT. A listening socket still keeps a second copy off the port on Linux.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  // WebKit starts its helper processes with every descriptor that is not close-on-exec, and a
  // helper that outlives the program would keep the port.
  if (!ec && ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC) != 0) {
    ec.assign(errno, boost::system::system_category());
  }
#endif
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("0.0.0.0"), SERVER_PORT), ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  if (ec) return std::nullopt;
  return acceptor;
}

std::optional<tcp::acceptor> bind_listener(asio::io_context& ioc) {
  for (int attempt = 0; attempt < BIND_ATTEMPTS; ++attempt) {
    if (auto acceptor = bind_once(ioc)) return acceptor;
    std::this_thread::sleep_for(BIND_RETRY_DELAY);
  }
  return std::nullopt;
}

}  // namespace

Expected<void, DesktopError> setup_app(App& app, const std::vector<std::string>& args) {
  const LogFile start_log(texts::kStartLog);
  start_log.write(line(texts::kSetupStarted));

  auto dir = platform::app_data_dir();
  if (!dir) return unexpected(DesktopError{std::string(texts::kNoAppDataDir)});
  start_log.write(line(texts::kDirPrefix, quoted_path(*dir)));

  auto token = server::load_or_create_token(*dir);
  if (!token) return unexpected(DesktopError{platform::error_text(token.error())});

  auto& ioc = runtime();
  auto listener = bind_listener(ioc);
  if (!listener) return unexpected(DesktopError{std::string(texts::kBindFailed)});
  std::string pending = line(texts::kBindOk, std::to_string(SERVER_PORT));

  asio::co_spawn(ioc, app::serve_app(std::move(*listener), *token, *dir),
                 [](std::exception_ptr error) {
                   if (error) record_fatal(error, std::source_location::current());
                 });
  pending += line(texts::kServerSpawned);

  std::vector<MenuItem> menu = {
      {std::string(texts::kMenuShowId), std::string(texts::kMenuShowText), true, std::nullopt},
      {std::string(texts::kMenuQuitId), std::string(texts::kMenuQuitText), true, std::nullopt},
  };
  const auto& icon = app.default_window_icon();
  pending += line(texts::kTrayIconPresent, icon ? "true" : "false");
  if (icon) {
    TrayOptions tray{*icon,
                     std::move(menu),
                     std::string(texts::kTitle),
                     /*menu_on_left_click=*/false,
                     handle_tray_menu,
                     handle_tray_click};
    if (auto built = app.build_tray(std::move(tray)); !built) return built;
    pending += line(texts::kTrayBuilt);
  }

  // A token the program makes is letters and digits and goes into the query as it is; one that
  // was stored by hand may hold anything, and is encoded so that the address stays one URL
  // whose query gives the token back.
  std::string address =
      "http://127.0.0.1:" + std::to_string(SERVER_PORT) + "/?token=" + percent_encode(*token);
  bool hidden = is_hidden_launch(args);
  pending += line(texts::kWindowBuildStart);
  if (auto url = boost::urls::parse_absolute_uri(address); !url) {
    return unexpected(DesktopError{url.error().message()});
  }
  WindowOptions window{std::string(texts::kMainLabel),
                       address,
                       std::string(texts::kTitle),
                       kWindowWidth,
                       kWindowHeight,
                       !hidden};
  if (auto built = app.build_window(window); !built) return unexpected(std::move(built).error());
  pending += line(texts::kWindowBuilt);

  start_log.write(pending);
  return {};
}

}  // namespace qor::shell
