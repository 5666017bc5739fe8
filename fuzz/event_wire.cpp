// Event texts on the wire. Whatever the text, the bytes must form exactly one event: data
// lines only, one blank line at the very end and no bare carriage return, and the lines
// must carry the whole text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "events/channel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string wire = events::EncodeEvent(text);

  FUZZ_CHECK(wire.size() >= 2 && wire.compare(wire.size() - 2, 2, "\n\n") == 0, wire);
  FUZZ_CHECK(wire.find("\n\n") == wire.size() - 2, wire);
  FUZZ_CHECK(wire.find('\r') == std::string::npos, wire);

  static constexpr std::string_view kHead = "event:message\n";
  FUZZ_CHECK(wire.compare(0, kHead.size(), kHead) == 0, wire);
  std::string_view body(wire);
  body.remove_prefix(kHead.size());
  body.remove_suffix(2);
  // Each line is a data line; joined by line feeds they give the text back, with every
  // carriage return as the two characters \r.
  std::string carried;
  bool first = true;
  while (true) {
    size_t nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    FUZZ_CHECK(line.substr(0, 5) == "data:", wire);
    if (!first) carried += '\n';
    first = false;
    carried.append(line.substr(5));
    if (nl == std::string_view::npos) break;
    body.remove_prefix(nl + 1);
  }
  std::string expected;
  for (char ch : text) {
    if (ch == '\r') expected += "\\r";
    else expected += ch;
  }
  FUZZ_CHECK(carried == expected, expected, carried);
  return 0;
}
