#include "logging/text_format.hpp"

#include <fmt/format.h>

#include "json/utf8.hpp"
#include "logging/civil_time.hpp"
#include "logging/field_keys.hpp"

namespace logging {

namespace {

bool IsBare(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// Characters that are invisible or break a line although they are not ASCII controls:
// written escaped so a reader sees them and a line cannot be forged.
bool IsHiddenNonAscii(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

void AppendQuotedText(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    if (c >= 0x80) {
      char32_t cp = 0;
      size_t n = json::DecodeUtf8(s, i, cp);
      if (n == 0) {
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        ++i;
      } else {
        if (IsHiddenNonAscii(cp)) fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<uint32_t>(cp));
        else out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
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
    if (!IsBare(c)) {
      AppendQuotedText(out, value);
      return;
    }
  }
  out += value;
}

std::string FormatText(const Entry& entry) {
  CivilTime t = ToCivil(entry.time, entry.utc_offset);
  std::string out;
  out.reserve(96 + entry.msg.size() + 32 * entry.fields.size());
  fmt::format_to(std::back_inserter(out), "time=\"{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day,
                 t.hour, t.minute, t.second);
  if (t.utc_offset == 0) {
    out += 'Z';
  } else {
    int off = t.utc_offset < 0 ? -t.utc_offset : t.utc_offset;
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", t.utc_offset < 0 ? '-' : '+', off / 3600,
                   off / 60 % 60);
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
