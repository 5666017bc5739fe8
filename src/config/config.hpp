#pragma once
// The deployment settings from config.yml, read once at start-up into Conf.
//
// Conf is written only by LoadOrExit, before any other thread exists, and is read-only
// afterwards, so readers need no lock.
#include <cstdint>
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
  // Optional "host:port" to listen on; empty means every IPv4 address, port 9999.
  std::string Listen;
};

// Where the server listens, as checked from Config::Listen.
struct ListenAddress {
  std::string host = "0.0.0.0";  // an IP address
  uint16_t port = 9999;
  std::string shown = ":9999";  // as the start-up line shows it
};

// Reads a "host:port" value: the host an IPv4 address, a bracketed IPv6 address, "localhost"
// or empty (every IPv4 address); the port 1 to 65535. An empty value gives the default.
// Returns the error text, empty on success.
[[nodiscard]] std::string ParseListen(std::string_view text, ListenAddress& out);

// The process-wide settings; all fields empty until LoadOrExit has run.
extern Config Conf;

// Parses a config.yml text into `out`. Returns the error text, empty on success; on
// failure `out` is left as it was.
[[nodiscard]] std::string LoadFromText(std::string_view yaml, Config& out);

// The start-up line: "{difyurl token jobmatchplatform}" with a non-empty token shown as
// "***". The Coze overrides are not shown.
std::string ConfigLine(const Config& c);

// Reads `path` into Conf and prints the start-up line. A file that cannot be read or
// parsed, or whose `listen` value is not an address, ends the process with status 1 after one
// dated line on standard error.
void LoadOrExit(const std::string& path = "config.yml");

}  // namespace config
