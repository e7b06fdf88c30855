#include "runtime.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <source_location>
#include <thread>

#include "panic.hpp"

namespace qor::shell {

namespace asio = boost::asio;

namespace {

void worker(asio::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (...) {
      // A fatal error in one task ends that task; the worker goes on serving the others.
      record_fatal(std::current_exception(), std::source_location::current());
    }
  }
}

asio::io_context& make_runtime() {
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  // Never destroyed: the workers run until the process ends.
  auto* ioc = new asio::io_context(static_cast<int>(threads));
  auto* guard = new asio::executor_work_guard<asio::io_context::executor_type>(ioc->get_executor());
  (void)guard;
  for (unsigned i = 0; i < threads; ++i) std::thread([ioc] { worker(*ioc); }).detach();
  return *ioc;
}

}  // namespace

asio::io_context& runtime() {
  static asio::io_context& ioc = make_runtime();
  return ioc;
}

}  // namespace qor::shell
