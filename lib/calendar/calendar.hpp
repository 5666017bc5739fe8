#pragma once
// The civil calendar (proleptic Gregorian) and the machine's local zone: wall-clock readings
// to instants and back, for any year. The standard calendar types stop at years -32767 and
// 32767; beyond, whole 400-year cycles (which repeat exactly) carry the count.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/wall_clock.hpp"

namespace calendar {

// A wall-clock reading: the date and time of day a clock shows in some zone (its micros
// are 0 here). Written as text with text::AppendWallClock.
using CivilTime = text::WallClock;

// The date and time of day that `wall` shows.
CivilTime ToCivil(std::chrono::local_seconds wall);

// The wall-clock time of a reading. Fields out of range carry over: month 13 is January of
// the next year, day 0 the last day of the month before, hour 24 midnight of the next day,
// second -1 the last second of the minute before.
std::chrono::local_seconds FromCivil(const CivilTime& c);

// Days of `month` (1..12) in `year`.
int DaysInMonth(int64_t year, int month);

// The local zone's offset from UTC (east positive) at `instant`. Where the C library cannot
// convert the instant (some know only 1970 to 3000), the offset at the nearest instant it
// can; UTC when it converts none.
std::chrono::seconds LocalOffset(std::chrono::sys_seconds instant);

}  // namespace calendar
