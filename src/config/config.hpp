#pragma once
// The deployment settings from config.yml, read once at start-up into Conf.
//
// Conf is written only by LoadOrExit, before any other thread exists, and is read-only
// afterwards, so readers need no lock.
#include <string>
#include <string_view>

namespace config {

struct Config {
  std::string Difyurl;           // address the Dify workflow request is posted to
  std::string Token;             // Authorization header of the Dify request; never printed
  std::string Jobmatchplatform;  // "dify" selects Dify for job analysis, anything else Coze
  // Optional overrides of the built-in Coze settings; empty means "use the built-in value".
  std::string Cozeurl;
  std::string Cozejobbotid;
  std::string Cozecompanybotid;
};

// The process-wide settings; all fields empty until LoadOrExit has run.
extern Config Conf;

// Parses a config.yml text into `out`. Returns the error text, empty on success; on
// failure `out` is left as it was.
std::string LoadFromText(std::string_view yaml, Config& out);

// The start-up line: "{difyurl token jobmatchplatform}" with a non-empty token shown as
// "***". The Coze overrides are not shown.
std::string ConfigLine(const Config& c);

// Reads `path` into Conf and prints the start-up line. A file that cannot be read or
// parsed ends the process with status 1 after one dated line on standard error.
void LoadOrExit(const std::string& path = "config.yml");

}  // namespace config
