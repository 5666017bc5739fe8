// The generic text rules: ASCII case, flag words, wall-clock text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "support/local_zone.hpp"
#include "text/bool_word.hpp"
#include "text/case.hpp"
#include "text/wall_clock.hpp"

namespace {

// In UTF-8 É is C3 89 and é is C3 A9, which also differ only in bit 0x20. A fold that set this bit
// on every byte would wrongly call them equal. Each pair is compared in both orders, so the answer
// may not depend on which side comes first.
TEST(TextCase, FoldsOnlyAsciiLetters) {
  struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Content-Type", "content-type", true},
      {"HOST", "host", true},
      {"", "", true},
      {"ab", "abc", false},
      {"abc", "abd", false},
      // One bit apart like a letter's two cases, but not letters.
      {"[", "{", false},
      {"@", "`", false},
      {"^", "~", false},
      // Bytes of UTF-8 text are compared as they are.
      {"É", "é", false},
      {"é", "é", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(text::EqualsFold(c.a, c.b), c.equal);
    EXPECT_EQ(text::EqualsFold(c.b, c.a), c.equal);
  }
  EXPECT_EQ(text::LowerAscii("HTTPS://Ex.COM/[Ä]@Z"), "https://ex.com/[Ä]@z");
  EXPECT_EQ(text::LowerAscii('Q'), 'q');
  EXPECT_EQ(text::LowerAscii('q'), 'q');
  EXPECT_EQ(text::LowerAscii('['), '[');
}

// Each word is accepted in lower case, in upper case and with a leading capital, but not in
// mixtures such as `tRUE`. `{}` is an empty optional: the word is refused, which differs from
// reading it as false. Surrounding spaces are not trimmed.
TEST(TextBoolWord, ReadsTheFlagWordsAndNothingElse) {
  struct {
    const char* word;
    std::optional<bool> want;
  } cases[] = {
      {"1", true},  {"t", true},  {"T", true},      {"TRUE", true},   {"true", true},   {"True", true}, {"0", false},
      {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false}, {"tRUE", {}},   {"yes", {}},
      {"on", {}},   {"", {}},     {" true", {}},    {"2", {}},        {"fALSE", {}},    {"true ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(text::ParseBoolWord(c.word), c.want) << '"' << c.word << '"';
}

TEST(TextWallClock, WritesEachFieldInItsLayout) {
  // The fields all have different values, so two that were swapped would show in the output.
  const text::WallClock w{.year = 2024, .month = 3, .day = 4, .hour = 5, .minute = 6, .second = 7, .micros = 8009};
  struct {
    text::WallClock wall;
    const char* layout;
    std::string want;
  } cases[] = {
      {w, "%Y/%m/%d %H:%M:%S", "2024/03/04 05:06:07"},
      {w, "%Y/%m/%d - %H:%M:%S", "2024/03/04 - 05:06:07"},
      {w, "time=\"%Y-%m-%dT%H:%M:%S", "time=\"2024-03-04T05:06:07"},
      {w, "%S.%f ", "07.008009 "},
      {w, "100%% %q %", "100% %q %"},
      {w, "", ""},
      {{.year = 1, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 59},
       "%Y-%m-%d %H:%M:%S",
       "0001-12-31 23:59:59"},
      {{.year = -1}, "%Y", "-0001"},
      {{.year = 12345}, "%Y", "12345"},
      {{.micros = 999999}, "%f", "999999"},
  };
  for (const auto& c : cases) {
    // The text starts with `<` to show that the function appends and keeps what is already there.
    // In the layouts, `%%` gives one percent sign, while an unknown `%q` and a lone `%` at the end
    // are copied as they stand.
    std::string out = "<";
    text::AppendWallClock(out, c.wall, c.layout);
    EXPECT_EQ(out, "<" + c.want) << c.layout;
  }
}

// The width counts digits without the sign, so -5 at width 2 is `-05`, and longer numbers are
// never cut. The smallest 64-bit value is included because its magnitude does not fit in
// `int64_t`, so simply negating it would overflow.
TEST(TextWallClock, PadsNumbersToTheirWidth) {
  struct {
    int64_t v;
    int width;
    std::string want;
  } cases[] = {
      {0, 2, "00"},
      {7, 2, "07"},
      {99, 2, "99"},
      {100, 2, "100"},
      {-5, 2, "-05"},
      {5, 9, "000000005"},
      {123456789, 9, "123456789"},
      {INT64_MIN, 1, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    std::string out;
    text::AppendPadded(out, c.v, c.width);
    EXPECT_EQ(out, c.want) << c.v;
  }
}

// The stamp of console, trace and failure-report lines reads as strftime writes it, in the
// machine's zone and in one with daylight saving.
TEST(TextWallClock, LocalStampsReadAsStrftimeWritesThem) {
  for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"}) {
    testing_support::UseZone(zone);
    // 1711846799 and 1711846800 lie on either side of the spring change in the CET zone, where the
    // clock goes from 01:59:59 to 03:00:00. 2147483648 is one more than a signed 32-bit number can
    // hold.
    for (int64_t unix_seconds : {0LL, 951825600LL, 1711846799LL, 1711846800LL, 1714979289LL, 2147483648LL}) {
      SCOPED_TRACE(std::string(zone) + " " + std::to_string(unix_seconds));
      const auto t =
          std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)) + std::chrono::microseconds(4321);
      std::tm tm = *platform::LocalTime(static_cast<std::time_t>(unix_seconds));
      for (const char* layout : {"%Y/%m/%d %H:%M:%S", "%Y/%m/%d - %H:%M:%S"}) {
        char buf[64];
        const size_t n = std::strftime(buf, sizeof buf, layout, &tm);
        EXPECT_EQ(platform::LocalClockText(t, layout), std::string(buf, n));
      }
      char buf[64];
      const size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
      // `strftime` has no field for fractions, so the expected text gets them by hand: 4321
      // microseconds padded to six digits is `.004321`.
      EXPECT_EQ(platform::LocalClockText(t, "%Y/%m/%d %H:%M:%S.%f "), std::string(buf, n) + ".004321 ");
    }
  }
  // Sets a plain zone again, so that tests running later in this process do not inherit the last
  // one of the loop.
  testing_support::UseZone("UTC0");
}

}  // namespace
