/*
 * Derives table names in two steps, splitting a record name into snake case and putting its last
 * word in the plural, and quotes names for use in SQL text.
 */
#include "orm/naming.hpp"

#include "text/case.hpp"

namespace orm {
namespace {

// Plain ASCII ranges, so the result does not depend on the locale.
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string SnakeCase(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (IsUpper(c) && i > 0) {
      char prev = name[i - 1];
      bool next_lower = i + 1 < name.size() && IsLower(name[i + 1]);
      // A word starts at an upper letter after a lower letter or digit, or at the last
      // upper letter of an acronym that a lower-case word follows (HTTPClient).
      if (IsLower(prev) || IsDigit(prev) || (IsUpper(prev) && next_lower)) out += '_';
    }
    out += text::LowerAscii(c);
  }
  return out;
}

std::string Plural(std::string_view word) {
  std::string w(word);
  if (w.empty()) return w;
  auto ends = [&](std::string_view s) { return w.size() >= s.size() && w.compare(w.size() - s.size(), s.size(), s) == 0; };
  if (ends("s") || ends("x") || ends("z") || ends("ch") || ends("sh")) return w + "es";
  // Only a y after a non-vowel changes: company gives companies, while day falls through to days.
  if (ends("y") && w.size() > 1) {
    char before = w[w.size() - 2];
    bool vowel = before == 'a' || before == 'e' || before == 'i' || before == 'o' || before == 'u';
    if (!vowel) return w.substr(0, w.size() - 1) + "ies";
  }
  return w + "s";
}

std::string TableName(std::string_view record_name) {
  std::string snake = SnakeCase(record_name);
  size_t cut = snake.rfind('_');
  // For job_info the underscore is at 3, so start is 4: job_ is kept and info becomes infos. A
  // single word has no underscore and is pluralized whole.
  size_t start = cut == std::string::npos ? 0 : cut + 1;
  return snake.substr(0, start) + Plural(std::string_view(snake).substr(start));
}

std::string QuoteIdent(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '`';
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

}  // namespace orm
