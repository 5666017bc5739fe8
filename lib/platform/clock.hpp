#pragma once
// The machine's local time zone, the one place that asks the C library about it.
#include <ctime>
#include <optional>

namespace platform {

// The local calendar time of `t`; nullopt when the system cannot convert it.
std::optional<std::tm> LocalTime(std::time_t t);

// LocalTime of now, or the epoch's fields when the system cannot convert it.
std::tm LocalNow();

}  // namespace platform
