#include "logging/duration.hpp"

#include <cstdint>

namespace logging {

namespace {

// Appends the last `digits` decimal digits of `v` as a fraction (".5023"), without trailing
// zeros and without the point when they are all zero; returns v with those digits removed.
uint64_t AppendFraction(std::string& out, uint64_t v, int digits) {
  std::string frac;
  bool significant = false;
  for (int i = 0; i < digits; ++i) {
    int digit = static_cast<int>(v % 10);
    significant = significant || digit != 0;
    if (significant) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (!frac.empty()) out += "." + frac;
  return v;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  // Unsigned so that the most negative duration has a magnitude too.
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out = n < 0 ? "-" : "";
  constexpr uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    int digits;
    const char* unit;
    if (u < 1'000) { digits = 0; unit = "ns"; }
    else if (u < 1'000'000) { digits = 3; unit = "\u00b5s"; }
    else { digits = 6; unit = "ms"; }
    std::string frac;
    uint64_t whole = AppendFraction(frac, u, digits);
    out += std::to_string(whole) + frac + unit;
    return out;
  }
  std::string frac;
  uint64_t secs = AppendFraction(frac, u, 9);
  uint64_t mins = secs / 60, hours = mins / 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (mins > 0) out += std::to_string(mins % 60) + "m";
  out += std::to_string(secs % 60) + frac + "s";
  return out;
}

}  // namespace logging
