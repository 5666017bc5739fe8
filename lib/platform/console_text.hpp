#pragma once
// Outside text (a request's path, a posting's name, a log field) as the console and the text
// log show it. The one escaper of every layer that writes such text.
#include <string>
#include <string_view>

namespace platform {

enum class Quotes {
  Escaped,  // `"` and `\` escaped too: for text between double quotes, read back unambiguously
  Kept,     // left as they are: for text that quotes in a way of its own (SQL's '')
};

// Appends `text` with its ASCII control characters escaped (\n, \t, \x1b), the C1 controls
// and the invisible or line-breaking code points (U+2028, U+2029, the bidirectional
// embeddings, overrides and isolates, U+FEFF) as \u escapes, and bytes that are not UTF-8
// as \x escapes: no text can forge a line, send a terminal sequence (ESC, CSI, OSC) or
// reorder what a reader sees.
void AppendConsoleText(std::string& out, std::string_view text, Quotes quotes = Quotes::Escaped);
std::string ConsoleText(std::string_view text, Quotes quotes = Quotes::Escaped);

}  // namespace platform
