#pragma once
// The self-check: whether this installation can do its work, as a list of findings in
// Chinese. One implementation behind GET /api/selfCheck/get, POST /api/selfCheck/testAi and
// `kesa --check [--ai]`.
//
// "fail" means Kesa cannot do its work (a key the chosen AI service needs, no profile, an
// unwritable log directory, a damaged database); "warn" means it works with a risk.
#include <boost/describe.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace selfcheck {

inline constexpr const char* kOk = "ok";
inline constexpr const char* kWarn = "warn";
inline constexpr const char* kFail = "fail";

struct Entry {
  std::string Key;    // stable name of the check ("version", "profile", ...)
  std::string Level;  // "ok", "warn" or "fail"
  std::string Title;
  std::string Detail;
  std::string Hint;  // what to do about it; empty when nothing is to be done
};
BOOST_DESCRIBE_STRUCT(Entry, (), (Key, Level, Title, Detail, Hint))

// The finding of one real request to the AI service.
struct AiTest : Entry {
  int64_t DurationMs = 0;
  std::optional<int64_t> TokensTotal;  // as the service reported them; none when it did not
};
BOOST_DESCRIBE_STRUCT(AiTest, (Entry), (DurationMs, TokensTotal))

// What the caller knows that the checks cannot find for themselves.
struct Facts {
  std::string configError;   // why config.yml could not be read; empty when config::Conf holds it
  bool databaseOpen = true;  // false when there is no test.db yet and none was opened
};

// Every check, in the order shown, on config::Conf, the database handle and the working
// directory. Never throws: a check that cannot run is a finding of its own.
std::vector<Entry> Run(const Facts& facts = {});

// The `origins` finding for the configured list of allowed origins.
Entry OriginsEntry(const std::vector<std::string>& origins);

// Whether the service can write its log under the working directory `dir`.
Entry LogDirEntry(const std::filesystem::path& dir);

// The free-disk finding for `available` bytes.
Entry DiskEntry(std::uintmax_t available);

// How long a test reply may take before it is called slow.
struct Limits {
  std::chrono::milliseconds slowReply{30000};
};
Limits& Tunables();

// One request to the configured AI service with a built-in sample posting and the saved
// profile (a sample one when none is saved), recorded in ai_calls with purpose "selfcheck".
AiTest TestAi(bool databaseOpen = true);

bool AnyFailed(const std::vector<Entry>& entries);

// The findings as a table for the console.
std::string Table(const std::vector<Entry>& entries);

// `kesa --check [--ai]`: reads config.yml and an existing test.db of the working directory
// (creating neither), prints the table to `out` and returns the exit status: 0 when nothing
// failed, 1 otherwise. Starts no server.
int CheckCommand(bool ai, std::ostream& out);

}  // namespace selfcheck
