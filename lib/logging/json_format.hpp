#pragma once
// The daily-file form of an entry: one JSON object per line holding every field plus
// `level`, `msg` and `time` ("2025-03-01 09:30:00", local, no zone), keys in ascending
// order; integers as numbers, everything else as strings.
#include <string>

#include "logging/entry.hpp"

namespace logging {

std::string FormatJson(const Entry& entry);

}  // namespace logging
