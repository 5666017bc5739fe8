#pragma once
// How a server's listening socket claims its address. A restarted server can listen again at
// once, while its old connections linger in TIME_WAIT; nobody else may listen on the same port
// meanwhile. Windows' SO_REUSEADDR would let a second process take the port over, so there
// the port is claimed exclusively instead (which does not stop a restart).
#include <cstdint>

namespace platform {

// `socket` is the native handle of an open socket not yet bound: a descriptor on POSIX, a
// SOCKET on Windows. A failure is left to the bind that follows to report.
void ClaimListenAddress(std::uintptr_t socket);

}  // namespace platform
