#pragma once
// Compact JSON writer with the escaping our clients and peers expect: "<", ">" and "&" as
// \u003c, \u003e, \u0026, U+2028/U+2029 escaped, invalid UTF-8 replaced by U+FFFD.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace json {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void Null();
  void Bool(bool b);
  void Int(int64_t i);
  void RawNumber(std::string_view text);  // a number already in JSON form
  void String(std::string_view s);
  void BeginObject();
  void Key(std::string_view k);
  void EndObject();
  void BeginArray();
  void EndArray();
  void Write(const Value& v);  // object members in document order

  std::string& out() { return out_; }

 private:
  void Separate();
  std::string& out_;
  // One entry per open container: true once it holds an element (a comma is then due).
  std::vector<bool> has_element_;
  bool after_key_ = false;
};

// Appends `s` as a quoted JSON string.
void AppendQuoted(std::string& out, std::string_view s);
std::string Quote(std::string_view s);

// The document with its members in document order, compact.
std::string ToString(const Value& v);

}  // namespace json
