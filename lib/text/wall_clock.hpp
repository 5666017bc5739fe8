#pragma once
// Wall-clock readings as text: the one way stamps, log times and stored times are written.
// Console and trace lines each carry one, so it writes digits directly rather than going
// through strftime or a format string.
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// A reading of a clock in some zone.
struct WallClock {
  int64_t year = 1970;
  int month = 1, day = 1;  // 1..12, 1..31
  int hour = 0, minute = 0, second = 0;
  int micros = 0;  // 0..999'999
};

// `v` in decimal with at least `width` digits, zeros in front (after the minus sign).
void AppendPadded(std::string& out, int64_t v, int width);

// `w` in `layout`: %Y the year (at least four digits), %m %d %H %M %S two digits each,
// %f the microseconds (six digits), %% a percent sign; any other byte stays as it is.
void AppendWallClock(std::string& out, const WallClock& w, std::string_view layout);

}  // namespace text
