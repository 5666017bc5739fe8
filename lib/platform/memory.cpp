#include "platform/memory.hpp"

#include <cstddef>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  // Every arena's free pages, not only the top of the main heap.
  malloc_trim(0);
#endif
  // Windows' heap returns blocks of 512 KiB and more to the system as they are freed.
}

}  // namespace platform
