#pragma once
// An instant as a wall-clock reading in some zone, which both log formats and the daily
// file name are made from.
#include <chrono>
#include <optional>

namespace logging {

struct CivilTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int utc_offset = 0;  // seconds east of UTC
};

// `t` (to the second, rounded down) in the zone `utc_offset` away from UTC, or in the
// machine's local zone when that is empty.
CivilTime ToCivil(std::chrono::system_clock::time_point t, std::optional<std::chrono::seconds> utc_offset);

}  // namespace logging
