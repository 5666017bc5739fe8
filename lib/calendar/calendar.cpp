/*
 * Converts between counted seconds and calendar fields, and finds the local zone's offset by
 * comparing the two. Far-off dates are moved by whole 400-year cycles into the range std::chrono
 * can hold, worked out there and moved back. The offset lookup relies on the field-to-seconds
 * conversion, so a change to its carrying or cycle arithmetic also reaches the offsets. Nothing
 * here keeps state between calls.
 */
#include "calendar/calendar.hpp"

#include <optional>

#include "platform/clock.hpp"

namespace calendar {

namespace {

using namespace std::chrono;

// 400 Gregorian years: the cycle after which dates and weekdays repeat.
constexpr int64_t kCycleYears = 400;
// 400 * 365 days plus 97 leap days; this is exactly 20871 weeks, which is why weekdays repeat too.
constexpr days kCycle{146097};

// Rounds down where plain division rounds toward zero: -1 / 12 gives 0, but this gives -1, so the
// remainder left over is never negative for a positive divisor.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Years the standard types hold, with a margin for the days carried over.
constexpr int64_t kPlainYears = 30000;
constexpr days kPlainDays{kPlainYears * 365};

// A day split into whole cycles and a day the standard types can hold.
struct CycleDay {
  int64_t cycles;
  local_days day;
};

CycleDay SplitCycles(local_days d) {
  // Counted from 1970, so the bounds fall near the years -28010 and 31949, inside the standard
  // range.
  if (d.time_since_epoch() > -kPlainDays && d.time_since_epoch() < kPlainDays) return {0, d};
  const int64_t cycles = FloorDiv(d.time_since_epoch().count(), kCycle.count());
  return {cycles, d - cycles * kCycle};
}

std::optional<seconds> OffsetOf(sys_seconds instant) {
  const auto t = static_cast<std::time_t>(instant.time_since_epoch().count());
  if (static_cast<int64_t>(t) != instant.time_since_epoch().count()) return std::nullopt;
  const std::optional<std::tm> tm = platform::LocalTime(t);
  if (!tm) return std::nullopt;
  // The local fields are read back as if they were UTC, so the difference is the offset: instant 0
  // shown as 08:00 gives 28800 seconds.
  const local_seconds wall = FromCivil({.year = int64_t{tm->tm_year} + 1900,
                                        .month = tm->tm_mon + 1,
                                        .day = tm->tm_mday,
                                        .hour = tm->tm_hour,
                                        .minute = tm->tm_min,
                                        .second = tm->tm_sec});
  return wall.time_since_epoch() - instant.time_since_epoch();
}

}  // namespace

CivilTime ToCivil(local_seconds wall) {
  // Rounding down keeps the time of day non-negative: second -1 becomes 23:59:59 on 1969-12-31.
  const local_days day = floor<days>(wall);
  const CycleDay split = SplitCycles(day);
  const year_month_day ymd(split.day);
  const hh_mm_ss time(wall - day);
  return {.year = static_cast<int>(ymd.year()) + split.cycles * kCycleYears,
          .month = static_cast<int>(static_cast<unsigned>(ymd.month())),
          .day = static_cast<int>(static_cast<unsigned>(ymd.day())),
          .hour = static_cast<int>(time.hours().count()),
          .minute = static_cast<int>(time.minutes().count()),
          .second = static_cast<int>(time.seconds().count())};
}

local_seconds FromCivil(const CivilTime& c) {
  int64_t year = c.year, month0 = c.month - 1;
  if (month0 < 0 || month0 > 11) {
    // Month 0 gives month0 -1 and carry -1, hence month0 11: December of the year before.
    const int64_t carry = FloorDiv(month0, 12);
    year += carry;
    month0 -= carry * 12;
  }
  const int64_t cycles = year > -kPlainYears && year < kPlainYears ? 0 : FloorDiv(year, kCycleYears);
  const year_month_day first(std::chrono::year(static_cast<int>(year - cycles * kCycleYears)),
                             std::chrono::month(static_cast<unsigned>(month0 + 1)), 1d);
  // Days are added to the first of the month as a plain count, so day 0 or 32 crosses into the
  // neighbouring month.
  const local_days day = local_days(first) + cycles * kCycle + days(c.day - 1);
  return day + hours(c.hour) + minutes(c.minute) + seconds(c.second);
}

int DaysInMonth(int64_t year, int month) {
  // Leap years repeat with the cycle.
  const std::chrono::year y(static_cast<int>(year - FloorDiv(year, kCycleYears) * kCycleYears));
  return static_cast<int>(static_cast<unsigned>((y / std::chrono::month(static_cast<unsigned>(month)) / last).day()));
}

seconds LocalOffset(sys_seconds instant) {
  if (std::optional<seconds> offset = OffsetOf(instant)) return *offset;
  // The two days of margin keep the local date inside 1970 to 2999 whatever the zone's offset.
  constexpr sys_seconds kLow{days(2)}, kHigh{seconds(32503680000) - days(2)};  // 1970-01-03, 2999-12-30
  if (std::optional<seconds> offset = OffsetOf(instant < kLow ? kLow : kHigh)) return *offset;
  return seconds(0);
}

}  // namespace calendar
