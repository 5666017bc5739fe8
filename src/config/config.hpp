#pragma once
// The deployment settings from config.yml, read once at start-up into Conf.
//
// Conf is written only by LoadOrExit, before any other thread exists, and is read-only
// afterwards, so readers need no lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// Members start empty, so that a table of settings may name only the leading ones.
struct Config {
  std::string Difyurl{};           // address the Dify workflow request is posted to
  std::string Token{};             // Authorization header of the Dify request; never printed
  std::string Jobmatchplatform{};  // "dify" selects Dify, "openai" the OpenAI-compatible service, anything else Coze
  // Optional overrides of the built-in Coze settings; empty means "use the built-in value".
  std::string Cozeurl{};
  std::string Cozejobbotid{};
  std::string Cozecompanybotid{};
  // Optional "host:port" to listen on; empty means every IPv4 address, port 9999.
  std::string Listen{};
  // The OpenAI-compatible chat service ("openai" in Jobmatchplatform): its base address up
  // to and including /v1 (empty: the built-in one), its key (empty: none is sent; never
  // printed) and the model that judges.
  std::string Openaiurl{};
  std::string Openaikey{};
  std::string Openaimodel{};
  // Optional names besides IP addresses and localhost that requests may give as their Host.
  std::optional<std::vector<std::string>> Hosts{};
  // Optional origins whose pages may call the API ("chrome-extension://*"); absent, every
  // origin may.
  std::optional<std::vector<std::string>> Origins{};
  // Not from config.yml: the texts of prompt-jobmatch.md and prompt-company.md beside it,
  // when they were there at start-up; they replace the built-in system prompts.
  std::optional<std::string> JobmatchPrompt{};
  std::optional<std::string> CompanyPrompt{};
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
// "***". The Coze overrides and the OpenAI-compatible settings are not shown.
std::string ConfigLine(const Config& c);

// The prompt files read beside the configuration file.
inline constexpr const char* kJobmatchPromptFile = "prompt-jobmatch.md";
inline constexpr const char* kCompanyPromptFile = "prompt-company.md";

// Reads the prompt files in the folder of `configPath` into `out`: a file that is there
// gives its whole text, an absent one nullopt. Returns the error text of a file that is
// there but cannot be read, empty on success.
[[nodiscard]] std::string LoadPrompts(const std::string& configPath, Config& out);

// Why an entry of `hosts` or `origins` can never match a request, empty when all can.
[[nodiscard]] std::string CheckHostsAndOrigins(const Config& c);

// The warning line for a server listening on `listen`, empty when it is a loopback address.
std::string ListenWarning(const ListenAddress& listen);

// Reads `path` and the prompt files beside it into Conf and prints the start-up line. A
// file that cannot be read or parsed, whose `listen` value is not an address or whose
// `hosts` or `origins` holds an entry that cannot match, ends the process with status 1
// after one dated line on standard error.
void LoadOrExit(const std::string& path = "config.yml");
// Reads the file as LoadOrExit does into out and returns the text LoadOrExit would end with
// (empty on success), without ending the process: for the self-check.
[[nodiscard]] std::string Load(const std::string& path, Config& out);

}  // namespace config
