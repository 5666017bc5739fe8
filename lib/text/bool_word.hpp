#pragma once
// The words that read as a boolean wherever a flag comes as text.
#include <optional>
#include <string_view>

namespace text {

// "1", "t", "T", "TRUE", "true", "True" and the matching false words; nullopt for any other.
std::optional<bool> ParseBoolWord(std::string_view s);

}  // namespace text
