#pragma once
// The machine's local time zone, the one place that asks the C library about it.
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The local calendar time of `t`; nullopt when the system cannot convert it.
std::optional<std::tm> LocalTime(std::time_t t);

// `t` on the local clock in a layout of text::AppendWallClock, e.g. "%Y/%m/%d %H:%M:%S" for
// the stamp that starts console and trace lines.
std::string LocalClockText(std::chrono::system_clock::time_point t, std::string_view layout = "%Y/%m/%d %H:%M:%S");

}  // namespace platform
