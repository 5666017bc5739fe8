#pragma once
// Where the `?` placeholders of an SQL text are: a `?` inside a quoted part ('text',
// "identifier" or `identifier`) is a character of that part, not a placeholder.
#include <string_view>

namespace orm {

// Position of the first placeholder at or after `from`, read as outside any quote (the
// position just after an earlier placeholder is); npos when there is none.
inline size_t NextPlaceholder(std::string_view sql, size_t from) {
  char quote = 0;
  for (size_t i = from; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '?') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace orm
