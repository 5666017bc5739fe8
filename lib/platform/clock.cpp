#include "platform/clock.hpp"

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

std::tm LocalNow() {
  if (auto tm = LocalTime(std::time(nullptr))) return *tm;
  std::tm epoch{};
  epoch.tm_year = 70;
  epoch.tm_mday = 1;
  return epoch;
}

}  // namespace platform
