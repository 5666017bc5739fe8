#pragma once
// Reads the first JSON value of a text. What follows that value is not read, as with a
// streaming decoder: "{}garbage" parses as {}.
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace json {

struct ParseResult {
  Value value;
  std::string error;  // empty on success; "EOF" for a text holding no value at all
  bool ok() const { return error.empty(); }
};

// Nesting deeper than this is refused, so hostile input cannot exhaust the stack.
inline constexpr int kMaxDepth = 512;

// Strings with invalid UTF-8 keep their bytes, each bad byte replaced by U+FFFD.
ParseResult Parse(std::string_view text);

// Like Parse, but the text must hold that one value alone: anything but white space after
// it is an error ("invalid character 'x' after top-level value").
ParseResult ParseWhole(std::string_view text);

}  // namespace json
