/*
 * Compares the text with fixed spellings, byte for byte, so "tRUE" or " true" gives nullopt.
 */
#include "text/bool_word.hpp"

namespace text {

std::optional<bool> ParseBoolWord(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

}  // namespace text
