#pragma once
// Both formats write `time`, `level` and `msg` themselves; a field of the same name is
// written as "fields.<name>" so it cannot hide or duplicate them.
#include <string_view>

#include "logging/entry.hpp"

namespace logging::detail {

inline bool IsReservedKey(std::string_view key) { return key == "time" || key == "level" || key == "msg"; }

inline bool HasReservedKey(const Fields& fields) {
  return fields.count("time") || fields.count("level") || fields.count("msg");
}

// `fields` with any reserved key renamed.
inline Fields RenameReserved(const Fields& fields) {
  Fields out;
  for (const auto& [key, value] : fields) out.insert_or_assign(IsReservedKey(key) ? "fields." + key : key, value);
  return out;
}

}  // namespace logging::detail
