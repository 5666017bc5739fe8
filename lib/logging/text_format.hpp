#pragma once
// The console and text-file form of an entry: one line of key=value pairs,
//   time="2025-03-01T09:30:00+08:00" level=info msg=started client_ip=127.0.0.1
// with the fields in ascending key order.
#include <string>
#include <string_view>

#include "logging/entry.hpp"

namespace logging {

std::string FormatText(const Entry& entry);

// Appends `value` bare when it holds only ASCII letters, digits and @-./^_+ (or nothing),
// else in double quotes with escapes, so every line stays one line and splits on spaces.
void AppendTextValue(std::string& out, std::string_view value);

}  // namespace logging
