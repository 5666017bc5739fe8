#pragma once
// The calling thread's stack, for failure reports.
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// One readable line per frame, innermost first, the caller's frame first. Function names
// where the system offers them (glibc), addresses on Windows, one explanatory line elsewhere.
std::vector<std::string> StackFrames();

// The frames as text, one per line, cut to `max_bytes`.
std::string StackTrace(size_t max_bytes);

}  // namespace platform
