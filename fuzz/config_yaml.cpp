// config.yml texts. Loading and checking the lists read must never crash or throw, a failure
// must leave the settings as they were, and the start-up line must never show the token.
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
  const std::string line = config::ConfigLine(c);
  if (c.Token.size() > 3 && c.Difyurl.find(c.Token) == std::string::npos &&
      c.Jobmatchplatform.find(c.Token) == std::string::npos)
    FUZZ_CHECK(line.find(c.Token) == std::string::npos, line);
  return 0;
}
