#include "server/routes.hpp"

namespace qor::files {

void add_routes(server::HandlerTable& table) { (void)table; }

}  // namespace qor::files
