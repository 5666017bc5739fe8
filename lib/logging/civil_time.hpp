#pragma once
// An instant as a wall-clock reading in some zone, which both log formats and the daily
// file name are made from.
#include <chrono>
#include <optional>

#include "calendar/calendar.hpp"

namespace logging {

struct CivilTime : calendar::CivilTime {
  int utc_offset = 0;  // seconds east of UTC
};

// `t` (to the second, rounded down) in the zone `utc_offset` away from UTC, or in the
// machine's local zone when that is empty.
CivilTime ToCivil(std::chrono::system_clock::time_point t, std::optional<std::chrono::seconds> utc_offset);

}  // namespace logging
