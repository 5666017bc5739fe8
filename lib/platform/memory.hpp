#pragma once
// Handing memory the program has freed back to the system.

namespace platform {

// Returns to the system the free memory the C library's allocator still holds (after a burst
// of large replies the allocator keeps their pages for reuse). Where the allocator already
// does so as blocks are freed, this does nothing.
void ReleaseFreeMemory();

}  // namespace platform
