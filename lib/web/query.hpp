#pragma once
// Query strings: key=value pairs joined by '&', percent-encoded, '+' for a space.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

// Decodes %XX escapes (and '+' as a space when `plus_is_space`); nullopt on a bad escape.
std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space);

// Every pair in order of appearance. A pair with a bad escape or a ';' is skipped.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

// The first value of `key`, or nullopt when the key does not occur.
std::optional<std::string> FirstQueryValue(std::string_view query, std::string_view key);

}  // namespace web
