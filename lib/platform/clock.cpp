/*
 * Converts system time to local calendar time, using the conversion variant that fills a caller's
 * buffer instead of a shared static one, and formats it through text::AppendWallClock.
 */
#include "platform/clock.hpp"

#include "text/wall_clock.hpp"

namespace platform {

std::optional<std::tm> LocalTime(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  if (localtime_s(&out, &t) != 0) return std::nullopt;
#else
  if (localtime_r(&t, &out) == nullptr) return std::nullopt;
#endif
  return out;
}

std::string LocalClockText(std::chrono::system_clock::time_point t, std::string_view layout) {
  using namespace std::chrono;
  // A failed conversion still yields text, built from a zeroed tm: year 1900, month 1, day 0.
  std::tm tm = LocalTime(system_clock::to_time_t(t)).value_or(std::tm{});
  // std::tm stops at seconds, so the fraction comes from the time point: 1.25 s after the epoch
  // gives 250000.
  const auto micros = duration_cast<microseconds>(t.time_since_epoch()).count() % 1'000'000;
  const text::WallClock wall{.year = tm.tm_year + 1900LL,
                             .month = tm.tm_mon + 1,
                             .day = tm.tm_mday,
                             .hour = tm.tm_hour,
                             .minute = tm.tm_min,
                             .second = tm.tm_sec,
                             .micros = static_cast<int>(micros)};
  std::string out;
  out.reserve(layout.size() + 16);
  text::AppendWallClock(out, wall, layout);
  return out;
}

}  // namespace platform
