/*
 * Renders an entry as one line of JSON. The entry's own level, msg and time are merged into the
 * already sorted fields in a single pass, so the keys come out in order without building a
 * combined map. Fields that clash with those names are renamed first, since the merge relies on
 * there being no equal keys.
 */
#include "logging/json_format.hpp"

#include "json/writer.hpp"
#include "logging/civil_time.hpp"
#include "logging/field_keys.hpp"
#include "text/wall_clock.hpp"

namespace logging {

namespace {

void WriteObject(json::Writer& w, const Fields& fields, const std::string& level, const std::string& msg,
                 const std::string& time) {
  // The entry's own keys merged into the sorted fields (no field uses their names).
  const std::pair<std::string_view, const std::string*> own[] = {{"level", &level}, {"msg", &msg}, {"time", &time}};
  size_t next_own = 0;
  w.BeginObject();
  for (const auto& [key, value] : fields) {
    // Writes the own keys that sort before this field: with fields client and path the order is
    // client, level, msg, path, time.
    while (next_own < std::size(own) && own[next_own].first < key) {
      w.Key(own[next_own].first);
      w.String(*own[next_own].second);
      ++next_own;
    }
    w.Key(key);
    if (value.kind() == FieldValue::Kind::Number) w.RawNumber(value.text());
    else w.String(value.text());
  }
  // Own keys that sort after the last field remain, or all three when there are no fields.
  for (; next_own < std::size(own); ++next_own) {
    w.Key(own[next_own].first);
    w.String(*own[next_own].second);
  }
  w.EndObject();
}

}  // namespace

std::string FormatJson(const Entry& entry) {
  CivilTime t = ToCivil(entry.time, entry.utc_offset);
  std::string time;
  text::AppendWallClock(time, t, "%Y-%m-%d %H:%M:%S");
  std::string level(LevelName(entry.level));
  std::string out;
  out.reserve(80 + entry.msg.size() + 32 * entry.fields.size());
  json::Writer w(out);
  // The renamed copy of the map is made only when a name clashes.
  if (detail::HasReservedKey(entry.fields)) WriteObject(w, detail::RenameReserved(entry.fields), level, entry.msg, time);
  else WriteObject(w, entry.fields, level, entry.msg, time);
  // This is the only raw line feed in the output, as those inside strings are escaped, so one line
  // is one entry.
  out += '\n';
  return out;
}

}  // namespace logging
