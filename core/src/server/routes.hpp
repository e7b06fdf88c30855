#pragma once
// The handlers of the route table, one member per method route. Each subsystem fills in its own
// members; the router registers the filled ones in table order.

#include "server/http.hpp"

namespace qor::server {

struct HandlerTable {
  Handler index_page;      // GET  /
  Handler get_info;        // GET  /api/info
  Handler get_peer;        // GET  /api/peer
  Handler put_peer;        // PUT  /api/peer
  Handler get_settings;    // GET  /api/settings
  Handler put_settings;    // PUT  /api/settings
  Handler list_handler;    // GET  /api/list
  Handler get_file;        // GET  /api/file
  Handler put_file;        // PUT  /api/file
  Handler delete_file;     // DELETE /api/file
  Handler make_dir;        // POST /api/mkdir
  Handler pull_handler;    // POST /api/pull
  Handler push_handler;    // POST /api/push
  Handler copy_local;      // POST /api/copy
  Handler dev_status;      // GET  /api/dev/status
  Handler adb_connect;     // POST /api/dev/adb/connect
  Handler dev_install;     // POST /api/dev/install
  Handler native_install;  // POST /api/native_install
  Handler app_run;         // POST /api/app/run
  Handler app_logcat;      // GET  /api/app/logcat
  Handler dev_run;         // POST /api/dev/run
  Handler dev_logcat;      // GET  /api/dev/logcat
};

// The frame's own handlers: device description, peer record and page settings.
void add_frame_routes(HandlerTable& table);

}  // namespace qor::server

// Each subsystem's contribution to the table.
namespace qor::files {
void add_routes(server::HandlerTable& table);
}
namespace qor::device {
void add_routes(server::HandlerTable& table);
// Keeps the wireless adb connection to the phone alive; runs for the life of the process.
boost::asio::awaitable<void> auto_connect_loop(std::string peer_path);
}  // namespace qor::device
namespace qor::page {
void add_routes(server::HandlerTable& table);
}
