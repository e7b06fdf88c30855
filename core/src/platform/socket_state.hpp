#pragma once
// What a connection's socket says about its client without waiting on it.

#include "platform/file_handle.hpp"

namespace qor::platform {

// True when the client has closed or reset the connection and nothing it sent is left unread.
// Never waits, and reads nothing: bytes that have arrived stay for whoever reads them. Safe from
// any thread while no other thread closes the socket.
bool client_has_left(NativeSocket sock);

}  // namespace qor::platform
