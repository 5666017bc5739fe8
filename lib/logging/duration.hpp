#pragma once
// Durations as people read them: "0s", "850ns", "850µs", "1.5023ms", "2.5s", "2m3.5s",
// "1h2m3s" — the largest unit that keeps the leading digit non-zero below a minute, and
// hours, minutes and seconds combined above; no trailing zeros in the fraction.
#include <chrono>
#include <string>

namespace logging {

std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace logging
