#include "server/routes.hpp"

namespace qor::page {

void add_routes(server::HandlerTable& table) { (void)table; }

}  // namespace qor::page
