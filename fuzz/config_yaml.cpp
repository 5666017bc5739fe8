// config.yml texts. Loading and checking the lists read must never crash or throw, a failure
// must leave the settings as they were, and the start-up line must show nothing of the token.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  config::Config c;
  c.Token = "unchanged";
  const std::string err = config::LoadFromText(text, c);
  if (!err.empty()) {
    FUZZ_CHECK(c.Token == "unchanged" && c.Difyurl.empty() && c.Jobmatchplatform.empty(), err);
    return 0;
  }
  // Any list read is checked without fault, whatever its entries.
  (void)config::CheckHostsAndOrigins(c);
  // The line tells whether a token is set and nothing more of it: another token gives the same
  // line. (Looking for the token in the line would also find it spanning the address and the
  // mask that follows it, as with the token "rnu **" after an address ending in "rnu".)
  const std::string line = config::ConfigLine(c);
  config::Config other = c;
  other.Token = c.Token.empty() ? "" : c.Token + "-other";
  FUZZ_CHECK(config::ConfigLine(other) == line, line);
  return 0;
}
