#pragma once
// One log entry: when, how severe, the message and named fields.
#include <chrono>
#include <concepts>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "logging/level.hpp"

namespace logging {

// A field's value: a text or a number. Errors are kept as their text, so both output
// formats show what the error says.
class FieldValue {
 public:
  enum class Kind { Text, Number };

  FieldValue() = default;
  FieldValue(std::string text) : text_(std::move(text)) {}
  FieldValue(std::string_view text) : text_(text) {}
  FieldValue(const char* text) : text_(text ? text : "") {}
  FieldValue(char c) : text_(1, c) {}
  // A lone flag reads as "true"/"false", not as 1/0.
  FieldValue(bool b) : text_(b ? "true" : "false") {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  FieldValue(T number) : kind_(Kind::Number), text_(std::to_string(number)) {}
  // In the shortest form that reads back the same; NaN and infinities are kept as text.
  FieldValue(double number);
  FieldValue(const std::exception& error) : text_(error.what()) {}
  FieldValue(const std::error_code& error) : text_(error.message()) {}

  Kind kind() const { return kind_; }
  // The text, or the number in decimal.
  const std::string& text() const { return text_; }

  friend bool operator==(const FieldValue&, const FieldValue&) = default;

 private:
  Kind kind_ = Kind::Text;
  std::string text_;
};

// Fields sorted by key, the order both formats write them in.
using Fields = std::map<std::string, FieldValue, std::less<>>;

struct Entry {
  std::chrono::system_clock::time_point time;
  // Offset from UTC to show `time` in; empty means the machine's local zone at that instant.
  std::optional<std::chrono::seconds> utc_offset;
  Level level = Level::info;
  std::string msg;
  Fields fields;
};

}  // namespace logging
