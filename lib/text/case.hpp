#pragma once
// ASCII case rules for names that protocols and SQL compare without regard to case (header
// names, identifiers, schemes, hosts). Bytes outside A-Z are never changed, so UTF-8 text
// passes through whole.
#include <string>
#include <string_view>

namespace text {

// `c` with A-Z taken to a-z.
constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `s` with A-Z taken to a-z.
std::string LowerAscii(std::string_view s);

// Equal when A-Z and a-z are taken as the same letter.
bool EqualsFold(std::string_view a, std::string_view b);

}  // namespace text
