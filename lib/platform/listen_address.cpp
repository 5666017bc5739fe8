/*
 * Sets one option on the socket, exclusive address use on Windows and address reuse elsewhere; it
 * has to run before bind, which consults the option.
 */
#include "platform/listen_address.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace platform {

void ClaimListenAddress(std::uintptr_t socket) {
  int on = 1;
#ifdef _WIN32
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
             sizeof on);
#else
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
}

}  // namespace platform
