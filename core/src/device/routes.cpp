#include "server/routes.hpp"

#include "device/handlers.hpp"

namespace qor::device {

void add_routes(server::HandlerTable& table) {
  table.dev_status = dev_status;
  table.adb_connect = adb_connect;
  table.dev_install = dev_install;
  table.native_install = native_install;
  table.app_run = app_run;
  table.app_logcat = app_logcat;
  table.dev_run = dev_run;
  table.dev_logcat = dev_logcat;
}

}  // namespace qor::device
