#pragma once
// Severity of a log entry, from the most to the least severe.
#include <string_view>

namespace logging {

enum class Level { panic, fatal, error, warning, info, debug, trace };

// "panic", "fatal", "error", "warning", "info", "debug" or "trace".
std::string_view LevelName(Level level);

}  // namespace logging
