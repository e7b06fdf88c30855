#include "common/async.hpp"

#include <algorithm>
#include <thread>

namespace qor {

asio::thread_pool& blocking_pool() {
  // Blocking calls wait on disks and child pipes rather than on the processor, so the pool is
  // wider than the machine.
  static asio::thread_pool pool(std::max(16u, 4 * std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace qor
