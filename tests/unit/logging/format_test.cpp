/*
 * Checks how a single log entry becomes a line of text or of JSON, by comparing exact strings. The
 * tests walk tables of cases: they build an entry or a bare value, hand it to the formatter and
 * compare the result with the expected output. Most entries come from MakeEntry, which fixes time
 * and zone so that the output does not depend on the machine. The machine-zone test leaves the
 * zone unset and changes the TZ variable of the whole process instead, so it has to put that
 * variable back before other tests run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "json/parse.hpp"
#include "logging/json_format.hpp"
#include "logging/text_format.hpp"
#include "test_support.hpp"

namespace {

using namespace logging_test;
using logging::Level;

constexpr const char* kTime = "time=\"2025-03-01T09:30:00+08:00\"";

TEST(FormatText, QuotesOnlyWhatNeedsIt) {
  // Some literals are split in two because a hex escape swallows every hex digit after it:
  // "\x07esc" would be read as \x07e, and "\x9B2J" as \x9B2.
  struct Case {
    std::string value, written;
  } cases[] = {
      {"plain", "plain"},
      {"a-b.c/d@e^f_g+h09", "a-b.c/d@e^f_g+h09"},
      {"", ""},
      {"two words", R"("two words")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"line\nnext", R"("line\nnext")"},
      {"a\tb\rc", R"("a\tb\rc")"},
      {"bell\x07" "esc\x1b" "del\x7f", R"("bell\aesc\x1bdel\x7f")"},
      {"a=b", R"("a=b")"},
      {"127.0.0.1:8080", R"("127.0.0.1:8080")"},
      {"已投递", "\"已投递\""},
      {"bad\xff", R"("bad\xff")"},
      {"sep\xE2\x80\xA8", R"("sep\u2028")"},
      {"\x1b]0;title\x07osc", R"("\x1b]0;title\aosc")"},
      {"c1\xC2\x9B" "2J\xC2\x85", R"("c1\u009b2J\u0085")"},
      {"\xE2\x80\xAE\xE2\x81\xA6\xEF\xBB\xBF", R"("\u202e\u2066\ufeff")"},
  };
  for (const auto& c : cases) {
    std::string out;
    logging::AppendTextValue(out, c.value);
    EXPECT_EQ(out, c.written) << c.value;
  }
}

// Time, level and msg lead the line, and the fields follow by key whatever order they were given
// in: status_code is passed first and written last. An error code is written as its message text.
TEST(FormatText, WholeLines) {
  struct Case {
    logging::Entry entry;
    std::string line;
  } cases[] = {
      {MakeEntry(Level::info, "open database success"),
       std::string(kTime) + " level=info msg=\"open database success\"\n"},
      {MakeEntry(Level::error, "AI分析失败:超时"), std::string(kTime) + " level=error msg=\"AI分析失败:超时\"\n"},
      // An empty message leaves out msg entirely; fields come in ascending key order.
      {MakeEntry(Level::info, "",
                 {{"status_code", 200},
                  {"latency_time", 1502},
                  {"client_ip", "127.0.0.1"},
                  {"req_method", "GET"},
                  {"req_uri", "/api/task/getRecentTask?a=1"}}),
       std::string(kTime) +
           " level=info client_ip=127.0.0.1 latency_time=1502 req_method=GET "
           "req_uri=\"/api/task/getRecentTask?a=1\" status_code=200\n"},
      {MakeEntry(Level::warning, "x", {{"err", std::make_error_code(std::errc::permission_denied)}, {"empty", ""}}),
       std::string(kTime) + " level=warning msg=x empty= err=\"Permission denied\"\n"},
      // Fields cannot pose as the entry's own keys.
      {MakeEntry(Level::debug, "m", {{"msg", "forged"}, {"a", 1}}),
       std::string(kTime) + " level=debug msg=m a=1 fields.msg=forged\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(logging::FormatText(c.entry), c.line);
}

// The date has to be worked out after the offset is applied: 01:30 UTC on 1 March less 5 h 30 min
// is 20:00 on 28 February. A zero offset is written as Z, not as +00:00.
TEST(FormatText, TimeInTheEntrysZone) {
  struct Case {
    std::chrono::seconds offset;
    std::string time;
  } cases[] = {
      {kChina, R"(time="2025-03-01T09:30:00+08:00")"},
      {std::chrono::seconds(0), R"(time="2025-03-01T01:30:00Z")"},
      {-std::chrono::seconds(5 * 3600 + 1800), R"(time="2025-02-28T20:00:00-05:30")"},
  };
  for (const auto& c : cases) {
    // The extra 999 ms must be cut off; rounding would show 09:30:01.
    auto line = logging::FormatText(MakeEntry(Level::info, "", {}, MarchFirst() + 999ms, c.offset));
    EXPECT_EQ(line, c.time + " level=info\n");
  }
}

#ifndef _WIN32
// Without a fixed offset an entry is shown in the machine's zone, daylight saving included.
TEST(FormatText, MachineZoneByDefault) {
  // The value is copied because the pointer from getenv may no longer be valid once setenv has
  // run.
  std::string old_tz = std::getenv("TZ") ? std::getenv("TZ") : "";
  bool had_tz = std::getenv("TZ") != nullptr;
  struct Case {
    const char* tz;
    // The third case is in summer: 120 days after 1 March is 29 June, 01:30 UTC, which New York at
    // -04:00 shows as 21:30 on 28 June. In March the same zone is at -05:00.
    std::chrono::system_clock::time_point t;
    std::string text_time, json_time;
  } cases[] = {
      {"Asia/Shanghai", MarchFirst(), "2025-03-01T09:30:00+08:00", "2025-03-01 09:30:00"},
      {"America/New_York", MarchFirst(), "2025-02-28T20:30:00-05:00", "2025-02-28 20:30:00"},
      {"America/New_York", MarchFirst() + std::chrono::days(120), "2025-06-28T21:30:00-04:00",
       "2025-06-28 21:30:00"},
      {"UTC", MarchFirst(), "2025-03-01T01:30:00Z", "2025-03-01 01:30:00"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    // Makes the C library read TZ again; not every local time function does so by itself.
    tzset();
    // Built by hand because MakeEntry would set an offset. Level and message keep their defaults,
    // which the expected lines show as info and empty.
    logging::Entry e;
    e.time = c.t;
    EXPECT_EQ(logging::FormatText(e), "time=\"" + c.text_time + "\" level=info\n") << c.tz;
    EXPECT_EQ(logging::FormatJson(e), R"({"level":"info","msg":"","time":")" + c.json_time + "\"}\n") << c.tz;
  }
  // An unset TZ is unset again rather than set to "", which is a different setting. The checks
  // above are EXPECTs, so a mismatch does not skip this step.
  if (had_tz) setenv("TZ", old_tz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}
#endif

// Level, msg and time are sorted in among the fields here instead of leading the line, and an
// empty msg is kept, unlike in the text format.
TEST(FormatJson, AllKeysSortedAndHtmlCharactersEscaped) {
  auto entry = MakeEntry(Level::info, "",
                         {{"status_code", 404},
                          {"latency_time", 12},
                          {"client_ip", "::1"},
                          {"req_method", "GET"},
                          {"req_uri", "/x?a=<b>&c"}});
  EXPECT_EQ(logging::FormatJson(entry),
            R"({"client_ip":"::1","latency_time":12,"level":"info","msg":"","req_method":"GET",)"
            R"("req_uri":"/x?a=\u003cb\u003e\u0026c","status_code":404,"time":"2025-03-01 09:30:00"})"
            "\n");
}

// Finite numbers stay JSON numbers, while true and NaN are written as strings; JSON has no NaN. A
// field named time is sorted under its new name, so fields.time lands between aa and level.
TEST(FormatJson, MessagesAndErrorsAsText) {
  struct Case {
    logging::Entry entry;
    std::string line;
  } cases[] = {
      {MakeEntry(Level::error, "请求体JSON:{\"a\":1}\n"),
       R"({"level":"error","msg":"请求体JSON:{\"a\":1}\n","time":"2025-03-01 09:30:00"})"},
      {MakeEntry(Level::warning, "m", {{"zz", std::runtime_error("boom")}, {"aa", -7}, {"time", "t"}}),
       R"({"aa":-7,"fields.time":"t","level":"warning","msg":"m","time":"2025-03-01 09:30:00","zz":"boom"})"},
      {MakeEntry(Level::info, "n", {{"ratio", 0.75}, {"big", 1e21}, {"nan", std::nan("")}, {"ok", true}, {"c", 'x'}}),
       R"({"big":1e+21,"c":"x","level":"info","msg":"n","nan":"NaN","ok":"true","ratio":0.75,"time":"2025-03-01 09:30:00"})"},
      {MakeEntry(Level::debug, "", {}, MarchFirst(), std::chrono::seconds(0)),
       R"({"level":"debug","msg":"","time":"2025-03-01 01:30:00"})"},
  };
  for (const auto& c : cases) {
    auto line = logging::FormatJson(c.entry);
    EXPECT_EQ(line, c.line + "\n");
    // Exact comparison would accept a wrong expected string, so the line must also parse as JSON.
    EXPECT_TRUE(json::Parse(line).ok()) << line;
  }
}

}  // namespace
