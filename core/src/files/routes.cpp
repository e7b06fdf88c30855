#include "server/routes.hpp"

#include "files/handlers.hpp"
#include "files/peer_transfer.hpp"

namespace qor::files {

void add_routes(server::HandlerTable& table) {
  table.list_handler = list_handler;
  table.get_file = get_file;
  table.put_file = put_file;
  table.delete_file = delete_file;
  table.make_dir = make_dir;
  table.pull_handler = pull_handler;
  table.push_handler = push_handler;
  table.copy_local = copy_local;
}

}  // namespace qor::files
