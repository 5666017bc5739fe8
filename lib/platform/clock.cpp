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

std::string LocalClockText(std::chrono::system_clock::time_point t, const char* layout) {
  std::tm tm = LocalTime(std::chrono::system_clock::to_time_t(t)).value_or(std::tm{});
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

}  // namespace platform
