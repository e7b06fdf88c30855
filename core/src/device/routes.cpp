#include "server/routes.hpp"

namespace qor::device {

void add_routes(server::HandlerTable& table) { (void)table; }

}  // namespace qor::device
