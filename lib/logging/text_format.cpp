/*
 * Builds one log line in a single string: time, level, message if there is one, then the fields.
 * Message and field values pass through AppendTextValue, which decides on quoting; keys and the
 * level name are written as they are.
 */
#include "logging/text_format.hpp"

#include "logging/civil_time.hpp"
#include "logging/field_keys.hpp"
#include "platform/console_text.hpp"
#include "text/wall_clock.hpp"

namespace logging {

namespace {

// Space, '=', '"' and every byte from 0x80 up fail here, so non-ASCII text gets quoted.
bool IsBare(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

void AppendFields(std::string& out, const Fields& fields) {
  for (const auto& [key, value] : fields) {
    out += ' ';
    out += key;
    out += '=';
    AppendTextValue(out, value.text());
  }
}

}  // namespace

void AppendTextValue(std::string& out, std::string_view value) {
  for (unsigned char c : value) {
    // One such byte quotes the whole value; an empty value skips the loop and leaves "key=".
    if (!IsBare(c)) {
      out += '"';
      platform::AppendConsoleText(out, value);
      out += '"';
      return;
    }
  }
  out += value;
}

std::string FormatText(const Entry& entry) {
  CivilTime t = ToCivil(entry.time, entry.utc_offset);
  std::string out;
  out.reserve(96 + entry.msg.size() + 32 * entry.fields.size());
  text::AppendWallClock(out, t, "time=\"%Y-%m-%dT%H:%M:%S");
  if (t.utc_offset == 0) {
    out += 'Z';
  } else {
    // The sign is written separately, so division works on a positive number: -12600 gives -03:30.
    int off = t.utc_offset < 0 ? -t.utc_offset : t.utc_offset;
    out += t.utc_offset < 0 ? '-' : '+';
    text::AppendPadded(out, off / 3600, 2);
    out += ':';
    text::AppendPadded(out, off / 60 % 60, 2);
  }
  out += "\" level=";
  out += LevelName(entry.level);
  if (!entry.msg.empty()) {
    out += " msg=";
    AppendTextValue(out, entry.msg);
  }
  if (detail::HasReservedKey(entry.fields)) AppendFields(out, detail::RenameReserved(entry.fields));
  else AppendFields(out, entry.fields);
  out += '\n';
  return out;
}

}  // namespace logging
