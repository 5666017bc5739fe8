/*
 * Escapes text for display by alternating two steps: copy the longest run that needs no change,
 * then handle the one character that stopped it. Both steps use the same UTF-8 decoder and the
 * same test for hidden code points, so they must agree on what stops a run.
 */
#include "platform/console_text.hpp"

#include <cstdint>

#include "json/utf8.hpp"

namespace platform {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Characters that are invisible or break a line although they are not ASCII controls.
bool IsHiddenNonAscii(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  out += prefix;
  // Takes four bits at a time, highest first: 0x1b with two digits gives 1 at shift 4, then b at
  // shift 0.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
}

}  // namespace

void AppendConsoleText(std::string& out, std::string_view text, Quotes quotes) {
  const bool quoted = quotes == Quotes::Escaped;
  size_t i = 0;
  while (i < text.size()) {
    // What passes unchanged (printable ASCII, the quotes unless escaped, visible UTF-8) is
    // appended a run at a time: statement traces show whole postings this way.
    const size_t run = i;
    while (i < text.size()) {
      // Unsigned, because a plain char may be negative for bytes from 0x80 up and would then pass
      // as ASCII.
      const unsigned char b = text[i];
      if (b < 0x80) {
        if (b < 0x20 || b == 0x7F || (quoted && (b == '"' || b == '\\'))) break;
        ++i;
        continue;
      }
      char32_t cp = 0;
      const size_t n = json::DecodeUtf8(text, i, cp);
      if (n == 0 || IsHiddenNonAscii(cp)) break;
      i += n;
    }
    out.append(text.substr(run, i - run));
    if (i == text.size()) break;
    const unsigned char c = text[i];
    if (c >= 0x80) {
      char32_t cp = 0;
      const size_t n = json::DecodeUtf8(text, i, cp);
      if (n == 0) {
        AppendHex(out, "\\x", c, 2);
        // Steps over just the one bad byte, so decoding resumes at the next and valid text after
        // it survives.
        ++i;
        continue;
      }
      // Four digits are enough, as the highest hidden code point is 0xFEFF.
      if (IsHiddenNonAscii(cp)) AppendHex(out, "\\u", static_cast<uint32_t>(cp), 4);
      else out.append(text.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += quoted ? "\\\"" : "\""; break;
      case '\\': out += quoted ? "\\\\" : "\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) AppendHex(out, "\\x", c, 2);
        else out += static_cast<char>(c);
    }
    ++i;
  }
}

std::string ConsoleText(std::string_view text, Quotes quotes) {
  std::string out;
  out.reserve(text.size());
  AppendConsoleText(out, text, quotes);
  return out;
}

}  // namespace platform
