/*
 * Looks up members in a value tree and reads number text as 64-bit integers. Lookups return
 * pointers into the tree rather than copies, and both integer readers rest on ParseInt64, which
 * accepts only text it can consume whole.
 */
#include "json/value.hpp"

#include <charconv>
#include <limits>

namespace json {

const Value* Value::Find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Value* found = nullptr;
  // There is no early exit, so a repeated key yields its last value: {"a":1,"a":2} gives 2.
  for (const auto& [k, v] : as_object())
    if (k == key) found = &v;
  return found;
}

const Value* Value::At(std::initializer_list<std::string_view> path) const {
  const Value* v = this;
  for (std::string_view key : path) {
    v = v->Find(key);
    if (!v) return nullptr;
  }
  return v;
}

std::optional<int64_t> Value::AsInt64() const {
  if (!is_number()) return std::nullopt;
  return ParseInt64(number_text());
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  int64_t v = 0;
  // from_chars stops at the first character it cannot use: for 30.0, p stays at the point and the
  // check below rejects the text.
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseInt64Clamped(std::string_view text) {
  if (auto v = ParseInt64(text)) return v;
  // An all-digit text (with an optional sign) that failed can only be out of range.
  std::string_view digits = text;
  bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  // 9223372036854775808 passes this loop and clamps to the maximum, while 1e30 is refused.
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace json
