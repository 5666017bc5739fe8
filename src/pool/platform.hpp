#pragma once
// The few operating-system calls the pool needs, kept here so the rest stays portable.

#include <ctime>
#include <string>
#include <vector>

namespace pool {

// Frames of the calling thread's stack, innermost first, one readable line each.
// Gives a single explanatory line where the platform offers no stack walk.
std::vector<std::string> stack_trace();

// The calendar time of `t` in the machine's local time zone.
std::tm local_time(std::time_t t);

}  // namespace pool
