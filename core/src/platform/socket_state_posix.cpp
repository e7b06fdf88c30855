// Implements platform/socket_state.hpp with a non-blocking peek.
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket_state.hpp"

namespace qor::platform {

bool client_has_left(NativeSocket sock) {
  char probe = 0;
  for (;;) {
    ssize_t n = ::recv(sock, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    if (n > 0) return false;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

}  // namespace qor::platform
