/*
 * Reads JSON by recursive descent in one pass over the text, building a Value tree. Run starts it,
 * ParseValue picks a reader by the next character, and the readers for objects and arrays call
 * ParseValue again one level deeper. They share a cursor, pos_, and an error text, error_: a
 * reader that succeeds leaves the cursor just past what it took, and one that fails sets the text
 * and returns false, which its callers pass straight up. Nothing resets the two, so a Parser
 * serves a single Run.
 */
#include "json/parse.hpp"

#include <cstdint>

#include "json/utf8.hpp"

namespace json {
namespace {

class Parser {
 public:
  // Keeps a view, not a copy: the text must outlive the Parser. The resulting Value owns its
  // strings.
  explicit Parser(std::string_view t) : t_(t) {}

  ParseResult Run(bool whole) {
    ParseResult r;
    SkipSpace();
    // Blank text gives "EOF", while text cut off inside a value gives "unexpected EOF", so callers
    // can tell no value from a truncated one.
    if (pos_ == t_.size()) {
      r.error = "EOF";
      return r;
    }
    if (!ParseValue(r.value, 0)) {
      r.error = error_;
      return r;
    }
    if (whole) {
      SkipSpace();
      // The value already read stays in the result here, though ok() is now false.
      if (pos_ < t_.size() && !FailAt("after top-level value")) r.error = error_;
    }
    return r;
  }

 private:
  // Keeps the first message only, and returns false so that a reader can fail in one return
  // statement.
  bool Fail(std::string msg) {
    if (error_.empty()) error_ = std::move(msg);
    return false;
  }
  // Names the character under the cursor, so pos_ must still be on the offending one. At the end
  // of the text the context is dropped for "unexpected EOF".
  bool FailAt(std::string_view context) {
    if (pos_ >= t_.size()) return Fail("unexpected EOF");
    // A character beyond ASCII is named whole, so that the message stays valid UTF-8.
    char32_t cp;
    if (size_t n = static_cast<unsigned char>(t_[pos_]) >= 0x80 ? DecodeUtf8(t_, pos_, cp) : 0; n > 0)
      return Fail("invalid character '" + std::string(t_.substr(pos_, n)) + "' " + std::string(context));
    return Fail("invalid character " + Describe(t_[pos_]) + " " + std::string(context));
  }
  // Control characters are written in hex to keep the message on one line: a newline shows as
  // '\x0a'.
  static std::string Describe(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u == '\'') return "'\\''";
    if (u == '"') return "'\"'";
    if (u < 0x20) {
      static const char* hex = "0123456789abcdef";
      return std::string("'\\x") + hex[u >> 4] + hex[u & 15] + "'";
    }
    return std::string("'") + c + "'";
  }
  void SkipSpace() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
      ++pos_;
  }
  // Reports the first character that differs: "nulx" gives "invalid character 'x' in literal null
  // (expecting 'l')". What follows the word is left to the caller.
  bool Literal(std::string_view word) {
    for (char c : word) {
      if (pos_ >= t_.size()) return Fail("unexpected EOF");
      if (t_[pos_] != c) return FailAt("in literal " + std::string(word) + " (expecting '" + c + "')");
      ++pos_;
    }
    return true;
  }

  // Sets `out` only on success, as the containers are built in locals first. The outermost value
  // has depth 0, so 512 nested arrays may hold a number, but a 513th must be empty.
  bool ParseValue(Value& out, int depth) {
    if (depth > kMaxDepth) return Fail("exceeded max depth");
    SkipSpace();
    if (pos_ >= t_.size()) return Fail("unexpected EOF");
    char c = t_[pos_];
    switch (c) {
      case '{': return ParseObject(out, depth);
      case '[': return ParseArray(out, depth);
      case '"': {
        std::string s;
        if (!ParseString(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case 't': if (!Literal("true")) return false; out = Value(true); return true;
      case 'f': if (!Literal("false")) return false; out = Value(false); return true;
      case 'n': if (!Literal("null")) return false; out = Value(nullptr); return true;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber(out);
        return FailAt("looking for beginning of value");
    }
  }

  // Repeated keys are all kept, in the order of the text; choosing between them is up to whoever
  // reads the Object.
  bool ParseObject(Value& out, int depth) {
    ++pos_;
    Object obj;
    SkipSpace();
    if (pos_ < t_.size() && t_[pos_] == '}') {
      ++pos_;
      out = Value(std::move(obj));
      return true;
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= t_.size()) return Fail("unexpected EOF");
      if (t_[pos_] != '"') return FailAt("looking for beginning of object key string");
      std::string key;
      if (!ParseString(key)) return false;
      SkipSpace();
      if (pos_ >= t_.size()) return Fail("unexpected EOF");
      if (t_[pos_] != ':') return FailAt("after object key");
      ++pos_;
      Value v;
      if (!ParseValue(v, depth + 1)) return false;
      obj.emplace_back(std::move(key), std::move(v));
      SkipSpace();
      if (pos_ >= t_.size()) return Fail("unexpected EOF");
      // After a comma the loop insists on another key, so {"a":1,} fails at the closing brace.
      if (t_[pos_] == ',') { ++pos_; continue; }
      if (t_[pos_] == '}') { ++pos_; break; }
      return FailAt("after object key:value pair");
    }
    out = Value(std::move(obj));
    return true;
  }

  bool ParseArray(Value& out, int depth) {
    ++pos_;
    Array arr;
    SkipSpace();
    if (pos_ < t_.size() && t_[pos_] == ']') {
      ++pos_;
      out = Value(std::move(arr));
      return true;
    }
    for (;;) {
      Value v;
      // An array's closing bracket is looked for before the first element only, so in [1,] it is
      // refused here as the beginning of a value.
      if (!ParseValue(v, depth + 1)) return false;
      arr.push_back(std::move(v));
      SkipSpace();
      if (pos_ >= t_.size()) return Fail("unexpected EOF");
      if (t_[pos_] == ',') { ++pos_; continue; }
      if (t_[pos_] == ']') { ++pos_; break; }
      return FailAt("after array element");
    }
    out = Value(std::move(arr));
    return true;
  }

  // Checks the grammar but converts nothing: the Number keeps the digits as written, so no
  // precision is lost and range is left to the code that converts it.
  bool ParseNumber(Value& out) {
    size_t start = pos_;
    auto digit = [&] { return pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9'; };
    if (t_[pos_] == '-') ++pos_;
    if (!digit()) return FailAt("in numeric literal");
    // A leading zero stands alone. For 01 the number ends after the 0, and the 1 is then refused
    // by an enclosing array or object, or by ParseWhole.
    if (t_[pos_] == '0') ++pos_;
    else while (digit()) ++pos_;
    if (pos_ < t_.size() && t_[pos_] == '.') {
      ++pos_;
      if (!digit()) return FailAt("after decimal point in numeric literal");
      while (digit()) ++pos_;
    }
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      if (!digit()) return FailAt("in exponent of numeric literal");
      while (digit()) ++pos_;
    }
    out = Value(Number{std::string(t_.substr(start, pos_ - start))});
    return true;
  }

  // Needs a code point that is no surrogate, which ParseString sees to. U+20AC takes the
  // three-byte form: E2, 82, AC.
  static void AppendUtf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Reads exactly four digits, each shifting the earlier ones up by four bits: 00e9 gives 0xE9.
  // The cursor moves only past accepted digits, so an error names the bad one.
  bool Hex4(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= t_.size()) return Fail("unexpected EOF");
      char c = t_[pos_];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return FailAt("in \\u hexadecimal character escape");
      ++pos_;
    }
    return true;
  }

  bool ParseString(std::string& s) {
    ++pos_;  // opening quote
    for (;;) {
      // What is copied as it is (no quote, backslash or control, valid UTF-8) goes in a run
      // at a time: request bodies carry whole postings.
      const size_t run = pos_;
      while (pos_ < t_.size()) {
        const unsigned char b = t_[pos_];
        if (b < 0x80) {
          if (b < 0x20 || b == '"' || b == '\\') break;
          ++pos_;
          continue;
        }
        char32_t cp;
        const size_t n = DecodeUtf8(t_, pos_, cp);
        // The cursor stays on the bad byte, which the end of the outer loop replaces.
        if (n == 0) break;
        pos_ += n;
      }
      s.append(t_.substr(run, pos_ - run));
      if (pos_ >= t_.size()) return Fail("unexpected EOF");
      unsigned char c = t_[pos_];
      if (c == '"') { ++pos_; return true; }
      // Control characters must be escaped inside a string, so a raw newline or tab is an error.
      if (c < 0x20) return FailAt("in string literal");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= t_.size()) return Fail("unexpected EOF");
        char e = t_[pos_++];
        switch (e) {
          case '"': s += '"'; break;
          case '\\': s += '\\'; break;
          case '/': s += '/'; break;
          case 'b': s += '\b'; break;
          case 'f': s += '\f'; break;
          case 'n': s += '\n'; break;
          case 'r': s += '\r'; break;
          case 't': s += '\t'; break;
          case 'u': {
            uint32_t cp;
            if (!Hex4(cp)) return false;
            if (cp >= 0xD800 && cp < 0xDC00) {
              // A high surrogate counts only when a low one follows.
              size_t save = pos_;
              uint32_t lo;
              if (pos_ + 1 < t_.size() && t_[pos_] == '\\' && t_[pos_ + 1] == 'u') {
                pos_ += 2;
                if (!Hex4(lo)) return false;
                if (lo >= 0xDC00 && lo < 0xE000) {
                  // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200
                  // = 0x1F600.
                  cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else {
                  pos_ = save;
                  cp = 0xFFFD;
                }
              } else {
                cp = 0xFFFD;
              }
            } else if (cp >= 0xDC00 && cp < 0xE000) {
              cp = 0xFFFD;
            }
            AppendUtf8(s, cp);
            break;
          }
          default:
            // Steps back onto the escape letter, so that the error for \q names q.
            --pos_;
            return FailAt("in string escape code");
        }
        continue;
      }
      char32_t cp;
      size_t n = DecodeUtf8(t_, pos_, cp);
      if (n == 0) {
        // Advances one byte only, so a good character right after a broken sequence survives: E2
        // 82 41 becomes two U+FFFD and an A.
        s += "\xEF\xBF\xBD";
        ++pos_;
      } else {
        s.append(t_.substr(pos_, n));
        pos_ += n;
      }
    }
  }

  std::string_view t_;
  // Never passes t_.size(); each read of t_[pos_] relies on a bounds check since the last move.
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

ParseResult Parse(std::string_view text) { return Parser(text).Run(false); }

ParseResult ParseWhole(std::string_view text) { return Parser(text).Run(true); }

}  // namespace json
