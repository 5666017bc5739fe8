#include "web/binding.hpp"

#include <charconv>

namespace web {

std::optional<int64_t> ParseInteger(std::string_view s) {
  // One sign at most: after a '+' no other sign may follow ("+-5" is not a number).
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  }
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace web
