#pragma once
// The machine's local time zone, the one place that asks the C library about it.
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace platform {

// The local calendar time of `t`; nullopt when the system cannot convert it.
std::optional<std::tm> LocalTime(std::time_t t);

// `t` on the local clock in a strftime layout, e.g. "%Y/%m/%d %H:%M:%S" for the stamp that
// starts console and trace lines.
std::string LocalClockText(std::chrono::system_clock::time_point t, const char* layout = "%Y/%m/%d %H:%M:%S");

}  // namespace platform
