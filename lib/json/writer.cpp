/*
 * Serialises values to compact JSON by appending to a string the caller owns. Write walks a Value
 * recursively and calls the same primitives that callers may use directly; each value or key first
 * passes through Separate, which decides whether a comma is due. Begin and End calls must pair up,
 * and inside an object each value must follow a Key, since the state held here is only what comma
 * placement needs.
 */
#include "json/writer.hpp"

#include "json/utf8.hpp"

namespace json {

void AppendQuoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  // This is a lower bound, as escapes make the output longer: a<b is 3 bytes but takes 10 once
  // quoted and escaped.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and fail the
    // test below.
    unsigned char c = s[i];
    if (c >= 0x80) {
      char32_t cp;
      size_t n = DecodeUtf8(s, i, cp);
      if (n == 0) {
        out += "\\ufffd";
        // Skipping a single byte lets decoding pick up again at the next one, so valid text after
        // a bad byte is kept.
        ++i;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8; testing n == 3 first keeps the
        // reads at i + 1 and i + 2 in range.
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<': case '>': case '&':
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

void Writer::Separate() {
  // A value right after its key takes no comma. The key already marked the object as having an
  // element, so only the flag is cleared.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // At the top level no container is open, so nothing is separated. In [1,2] the first element
  // finds false and sets it, and the second finds true and writes the comma.
  if (!has_element_.empty()) {
    if (has_element_.back()) out_ += ',';
    has_element_.back() = true;
  }
}

void Writer::Null() { Separate(); out_ += "null"; }
void Writer::Bool(bool b) { Separate(); out_ += b ? "true" : "false"; }
void Writer::Int(int64_t i) { Separate(); out_ += std::to_string(i); }
void Writer::RawNumber(std::string_view text) { Separate(); out_ += text; }
void Writer::String(std::string_view s) { Separate(); AppendQuoted(out_, s); }
// Separate must run before the push, so that it marks the enclosing container and not the new one.
void Writer::BeginObject() { Separate(); out_ += '{'; has_element_.push_back(false); }
void Writer::EndObject() { out_ += '}'; has_element_.pop_back(); }
void Writer::BeginArray() { Separate(); out_ += '['; has_element_.push_back(false); }
void Writer::EndArray() { out_ += ']'; has_element_.pop_back(); }
void Writer::Key(std::string_view k) {
  Separate();
  AppendQuoted(out_, k);
  out_ += ':';
  after_key_ = true;
}

void Writer::Write(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: Null(); break;
    case Value::Kind::Bool: Bool(v.as_bool()); break;
    case Value::Kind::Number: RawNumber(v.number_text()); break;
    case Value::Kind::String: String(v.as_string()); break;
    case Value::Kind::Array:
      BeginArray();
      for (const auto& e : v.as_array()) Write(e);
      EndArray();
      break;
    case Value::Kind::Object:
      BeginObject();
      for (const auto& [k, e] : v.as_object()) {
        Key(k);
        Write(e);
      }
      EndObject();
      break;
  }
}

std::string ToString(const Value& v) {
  std::string out;
  Writer w(out);
  w.Write(v);
  return out;
}

}  // namespace json
