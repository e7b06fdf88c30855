#include "server/routes.hpp"

namespace qor::device {

boost::asio::awaitable<void> auto_connect_loop(std::string peer_path) {
  (void)peer_path;
  co_return;
}

}  // namespace qor::device
