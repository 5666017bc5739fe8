/*
 * Appends numbers and clock readings to the caller's string, keeping what it already holds.
 * AppendWallClock walks the layout and passes each field with its width to AppendPadded, which
 * pads short numbers but does not cut long ones.
 */
#include "text/wall_clock.hpp"

#include <charconv>

namespace text {

void AppendPadded(std::string& out, int64_t v, int width) {
  if (v >= 0 && v < 100 && width == 2) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
    return;
  }
  // The magnitude as unsigned, so that the lowest int64 has one too.
  uint64_t magnitude = static_cast<uint64_t>(v);
  if (v < 0) {
    out += '-';
    // Unsigned arithmetic wraps, so -5, held as 2^64 - 5, becomes 5.
    magnitude = 0 - magnitude;
  }
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude);
  // The sign is not counted in the width: -5 at width 4 gives "-0005".
  for (int n = static_cast<int>(end - buf); n < width; ++n) out += '0';
  out.append(buf, end);
}

void AppendWallClock(std::string& out, const WallClock& w, std::string_view layout) {
  for (size_t i = 0; i < layout.size(); ++i) {
    char c = layout[i];
    // A percent sign that ends the layout has no letter after it and is copied as it stands.
    if (c != '%' || i + 1 == layout.size()) {
      out += c;
      continue;
    }
    switch (layout[++i]) {
      case 'Y': AppendPadded(out, w.year, 4); break;
      case 'm': AppendPadded(out, w.month, 2); break;
      case 'd': AppendPadded(out, w.day, 2); break;
      case 'H': AppendPadded(out, w.hour, 2); break;
      case 'M': AppendPadded(out, w.minute, 2); break;
      case 'S': AppendPadded(out, w.second, 2); break;
      case 'f': AppendPadded(out, w.micros, 6); break;
      case '%': out += '%'; break;
      default:
        out += '%';
        out += layout[i];
    }
  }
}

}  // namespace text
