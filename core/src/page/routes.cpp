#include "server/routes.hpp"

#include "page/index_page.hpp"

namespace qor::page {

void add_routes(server::HandlerTable& table) { table.index_page = index_page; }

}  // namespace qor::page
