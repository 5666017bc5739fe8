#include "logging/civil_time.hpp"

#include "platform/clock.hpp"

namespace logging {

namespace {

CivilTime FromSeconds(std::chrono::sys_seconds wall, int utc_offset) {
  auto day = std::chrono::floor<std::chrono::days>(wall);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss hms(wall - day);
  CivilTime c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(hms.hours().count());
  c.minute = static_cast<int>(hms.minutes().count());
  c.second = static_cast<int>(hms.seconds().count());
  c.utc_offset = utc_offset;
  return c;
}

}  // namespace

CivilTime ToCivil(std::chrono::system_clock::time_point t, std::optional<std::chrono::seconds> utc_offset) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  if (utc_offset) return FromSeconds(secs + *utc_offset, static_cast<int>(utc_offset->count()));
  auto tm = platform::LocalTime(std::chrono::system_clock::to_time_t(secs));
  if (!tm) return FromSeconds(secs, 0);
  // The offset is what separates the local reading from the UTC one.
  using namespace std::chrono;
  auto local_day = sys_days(year(tm->tm_year + 1900) / month(tm->tm_mon + 1) / day(tm->tm_mday));
  auto local = local_day + hours(tm->tm_hour) + minutes(tm->tm_min) + seconds(tm->tm_sec);
  return FromSeconds(time_point_cast<seconds>(local), static_cast<int>((local - secs).count()));
}

}  // namespace logging
