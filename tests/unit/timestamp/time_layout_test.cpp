/*
 * Checks how a timestamp layout reads text, through two tables of rows that each pair a
 * compile-time layout with an input. Parse reports through its returned string, empty on success,
 * and fills the TimeFields it is given. The first table renders those fields to one canonical
 * string and compares that, and the second compares the complete error message. An offset is
 * carried as an optional field, so no row depends on the zone of the process.
 */
#include "timestamp/time_layout.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using timestamp::TimeFields;
using timestamp::TimeLayout;

// The quotes belong to the layout, so a value must carry them as well: without the closing one,
// parsing fails with nothing left to match against the last element.
constexpr TimeLayout kQuoted("\"2006-01-02 15:04:05\"");
// The fraction may be missing from a value, but the offset may not, and it has to be written as
// ±hh:mm: both "+0800" and "Z" are refused below.
constexpr TimeLayout kStored("2006-01-02 15:04:05.999999999-07:00");
constexpr TimeLayout kPlain("2006-01-02T15:04:05");
constexpr TimeLayout kDay("2006-01-02");

// Nanoseconds are padded to nine digits, so 250000000 prints as ".250000000" and cannot be
// confused with 25. A missing offset prints "none", which keeps it apart from an offset of 0.
std::string Show(const TimeFields& f) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:09} {}", f.year, f.month, f.day, f.hour, f.minute, f.second,
                     f.nanos, f.offset ? std::to_string(*f.offset) : "none");
}

TEST(TimeLayout, ReadsWhatItsLayoutNames) {
  struct Case {
    const TimeLayout& layout;
    const char* value;
    // Text that Show must give, ending in the offset in seconds: +24:59 is 24 * 3600 + 59 * 60 =
    // 89940. Digits past the ninth are cut, not rounded, so .1234567899 becomes 123456789.
    const char* fields;
  } cases[] = {
      {kQuoted, "\"2024-05-06 07:08:09\"", "2024-05-06 07:08:09.000000000 none"},
      {kQuoted, "\"2024-05-06 7:08:09\"", "2024-05-06 07:08:09.000000000 none"},
      // A fraction after the seconds is read where the layout has none, by point or comma.
      {kQuoted, "\"2024-05-06 07:08:09.25\"", "2024-05-06 07:08:09.250000000 none"},
      {kPlain, "2024-05-06T07:08:09,5", "2024-05-06 07:08:09.500000000 none"},
      {kStored, "2024-05-06 07:08:09.1234567899+08:00", "2024-05-06 07:08:09.123456789 28800"},
      {kStored, "2024-05-06 07:08:09-05:30", "2024-05-06 07:08:09.000000000 -19800"},
      {kStored, "0000-02-29 23:59:59+24:59", "0000-02-29 23:59:59.000000000 89940"},
      {kDay, "2024-02-29", "2024-02-29 00:00:00.000000000 none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Fresh for each row, so a field that Parse leaves alone cannot keep the value of the row
    // before.
    TimeFields f;
    ASSERT_EQ(c.layout.Parse(c.value, f), "");
    EXPECT_EQ(Show(f), c.fields);
  }
}

// Text that does not fit the layout is reported with the value, the layout, the unread rest and
// the element that was due. Text of the right shape with a number out of range is reported with
// the value and the field alone, and text left over at the end is quoted. The day limit depends on
// month and year: 2023-02-29 is refused, while 2024-02-29 is read above.
TEST(TimeLayout, ErrorsNameTheElementAndTheLayout) {
  struct Case {
    const TimeLayout& layout;
    const char* value;
    // The unread rest starts at the failing element, not at the failing character: in
    // "2024-5-06T07:08:09" the month needs two digits, so the rest is "5-06T07:08:09", set against
    // "01".
    const char* error;
  } cases[] = {
      {kPlain, "20x4-05-06T07:08:09", R"(parsing time "20x4-05-06T07:08:09" as "2006-01-02T15:04:05": cannot parse "20x4-05-06T07:08:09" as "2006")"},
      {kPlain, "2024-5-06T07:08:09", R"(parsing time "2024-5-06T07:08:09" as "2006-01-02T15:04:05": cannot parse "5-06T07:08:09" as "01")"},
      {kPlain, "2024-05-6T07:08:09", R"(parsing time "2024-05-6T07:08:09" as "2006-01-02T15:04:05": cannot parse "6T07:08:09" as "02")"},
      {kPlain, "2024-05-06 07:08:09", R"(parsing time "2024-05-06 07:08:09" as "2006-01-02T15:04:05": cannot parse " 07:08:09" as "T")"},
      {kPlain, "2024-05-06Tx7:08:09", R"(parsing time "2024-05-06Tx7:08:09" as "2006-01-02T15:04:05": cannot parse "x7:08:09" as "15")"},
      {kPlain, "2024-05-06T07:8:09", R"(parsing time "2024-05-06T07:8:09" as "2006-01-02T15:04:05": cannot parse "8:09" as "04")"},
      {kPlain, "2024-05-06T07:08:9", R"(parsing time "2024-05-06T07:08:9" as "2006-01-02T15:04:05": cannot parse "9" as "05")"},
      {kStored, "2024-05-06 07:08:09+0800", R"(parsing time "2024-05-06 07:08:09+0800" as "2006-01-02 15:04:05.999999999-07:00": cannot parse "+0800" as "-07:00")"},
      {kStored, "2024-05-06 07:08:09Z", R"(parsing time "2024-05-06 07:08:09Z" as "2006-01-02 15:04:05.999999999-07:00": cannot parse "Z" as "-07:00")"},
      {kQuoted, "\"2024-05-06 07:08:09", R"(parsing time "\"2024-05-06 07:08:09" as "\"2006-01-02 15:04:05\"": cannot parse "" as "\"")"},
      {kPlain, "2024-13-06T07:08:09", R"(parsing time "2024-13-06T07:08:09": month out of range)"},
      {kPlain, "2024-00-06T07:08:09", R"(parsing time "2024-00-06T07:08:09": month out of range)"},
      {kPlain, "2024-05-06T24:08:09", R"(parsing time "2024-05-06T24:08:09": hour out of range)"},
      {kPlain, "2024-05-06T07:60:09", R"(parsing time "2024-05-06T07:60:09": minute out of range)"},
      {kPlain, "2024-05-06T07:08:60", R"(parsing time "2024-05-06T07:08:60": second out of range)"},
      {kStored, "2024-05-06 07:08:09+25:00", R"(parsing time "2024-05-06 07:08:09+25:00": time zone offset hour out of range)"},
      {kStored, "2024-05-06 07:08:09-01:60", R"(parsing time "2024-05-06 07:08:09-01:60": time zone offset minute out of range)"},
      {kDay, "2023-02-29", R"(parsing time "2023-02-29": day out of range)"},
      {kDay, "2024-04-31", R"(parsing time "2024-04-31": day out of range)"},
      {kDay, "2024-04-00", R"(parsing time "2024-04-00": day out of range)"},
      {kDay, "2024-04-30 ", R"(parsing time "2024-04-30 ": extra text: " ")"},
      // Bytes outside printable ASCII are shown escaped.
      {kDay, "2024-04-3\xe4\xb8\x80", R"(parsing time "2024-04-3\xe4\xb8\x80" as "2006-01-02": cannot parse "3\xe4\xb8\x80" as "02")"},
      {kDay, "2024\\04-30", R"(parsing time "2024\\04-30" as "2006-01-02": cannot parse "\\04-30" as "-")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TimeFields f;
    EXPECT_EQ(c.layout.Parse(c.value, f), c.error);
  }
}

}  // namespace
