/*
 * Converts an instant to a wall-clock reading by shifting it by the zone's offset.
 */
#include "logging/civil_time.hpp"

namespace logging {

CivilTime ToCivil(std::chrono::system_clock::time_point t, std::optional<std::chrono::seconds> utc_offset) {
  using namespace std::chrono;
  // floor rounds towards the past even before 1970: -0.5 s becomes -1 s, where a truncating cast
  // would give 0.
  const sys_seconds instant = floor<seconds>(t);
  const seconds offset = utc_offset ? *utc_offset : calendar::LocalOffset(instant);
  CivilTime c{calendar::ToCivil(local_seconds((instant + offset).time_since_epoch()))};
  c.utc_offset = static_cast<int>(offset.count());
  return c;
}

}  // namespace logging
