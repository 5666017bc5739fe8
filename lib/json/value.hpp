#pragma once
// A JSON document that keeps numbers as their decimal text, so that integers are read
// exactly and a reader can tell 30 from 30.0 or 3e1.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::string, Value>>;  // members in document order

struct Number {
  std::string text;  // as written in the document
};

class Value {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(Number n) : v_(std::move(n)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  static Value Integer(int64_t i) { return Value(Number{std::to_string(i)}); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  const std::string& number_text() const { return std::get<Number>(v_).text; }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // The member named exactly `key` (the last one when repeated), or null when this is
  // not an object or has no such member.
  const Value* Find(std::string_view key) const;
  // Path lookup through nested objects; nullptr as soon as a step is missing.
  const Value* At(std::initializer_list<std::string_view> path) const;

  // The number as a base-10 signed 64-bit integer: nullopt for anything else, including
  // numbers written with a fraction or an exponent and numbers out of range.
  std::optional<int64_t> AsInt64() const;

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> v_;
};

// Reads a base-10 integer text; nullopt when it has a fraction, an exponent or is out of range.
std::optional<int64_t> ParseInt64(std::string_view text);
// Like ParseInt64, but a plain integer beyond the range reads as the nearest bound.
std::optional<int64_t> ParseInt64Clamped(std::string_view text);

}  // namespace json
