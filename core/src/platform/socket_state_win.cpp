// Implements platform/socket_state.hpp with a zero-time select and a peek.
#include <winsock2.h>

#include "platform/socket_state.hpp"

namespace qor::platform {

bool client_has_left(NativeSocket sock) {
  const SOCKET s = static_cast<SOCKET>(sock);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval now{0, 0};
  // Readable with nothing to read is the end; not readable yet is a client still there.
  if (::select(0, &readable, nullptr, nullptr, &now) != 1) return false;
  char probe = 0;
  int n = ::recv(s, &probe, 1, MSG_PEEK);
  if (n == 0) return true;
  if (n > 0) return false;
  return ::WSAGetLastError() != WSAEWOULDBLOCK;
}

}  // namespace qor::platform
