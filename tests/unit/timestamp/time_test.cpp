/*
 * Follows a timestamp value through its two outside forms, client JSON and database values, and
 * through its date arithmetic. Client text has no offset and takes one from the zone in force,
 * while stored text brings its own or counts as UTC, so tests choose a zone before they build
 * local times. The conversions return an error text that is empty on success. Refused JSON gives
 * an error and the zero time, whereas unreadable stored text gives the zero time without an error.
 */
#include "timestamp/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "json/record.hpp"
#include "support/local_time.hpp"
#include "support/local_zone.hpp"

namespace {

using testing_support::LocalTime;
using testing_support::StoredTime;
using testing_support::UseZone;
using timestamp::Time;

// Checked while compiling, so a Time that stops meeting either requirement breaks the build here
// and not at some later use.
static_assert(json::HasOwnForm<Time>);
static_assert(orm::CustomColumn<Time>);

// Fixed zones from POSIX rules, so results do not depend on the machine's zone.
constexpr const char* kPlus8 = "XST-8";                        // UTC+8, no daylight saving
constexpr const char* kUtc = "UTC0";
// POSIX offsets count westward, so EST5 is five hours behind UTC, and the zone eight hours ahead
// is written with -8. M3.2.0 is the second Sunday of March and M11.1.0 the first Sunday of
// November, both at 02:00, the default hour.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";    // US rules since 2007

// Each test starts in UTC+8 whatever zone the one before it chose, and leaves UTC behind. A test
// may therefore call UseZone midway without restoring anything.
class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override { UseZone(kPlus8); }
  void TearDown() override { UseZone(kUtc); }
};

std::string JsonOf(const Time& t) { return json::ToJson(t); }

// Returns the error text of the read, which is empty even where the text was unknown; callers must
// look at the time itself to see whether anything was read.
std::string FromDbText(Time& t, const std::string& text) { return t.FromDb(orm::DbValue(text)); }

// The zone of the fixture supplies the +08:00. The database text keeps the fraction without
// trailing zeros (.250 becomes .25, .000 disappears) and cuts it after nine digits, while the JSON
// form drops it altogether.
TEST_F(TimeTest, AcceptsClientStringsAsLocalTime) {
  struct Case {
    const char* in;
    const char* db;    // database text
    const char* json;  // JSON form sent back
  } cases[] = {
      {"2024-05-06 07:08:09", "2024-05-06 07:08:09+08:00", "2024-05-06 07:08:09"},
      {"2024-05-06 7:08:09", "2024-05-06 07:08:09+08:00", "2024-05-06 07:08:09"},
      {"2024-05-06 07:08:09.250", "2024-05-06 07:08:09.25+08:00", "2024-05-06 07:08:09"},
      {"2024-05-06 07:08:09,5", "2024-05-06 07:08:09.5+08:00", "2024-05-06 07:08:09"},
      {"2024-05-06 23:59:59.1234567899", "2024-05-06 23:59:59.123456789+08:00", "2024-05-06 23:59:59"},
      {"2024-05-06 00:00:00.000", "2024-05-06 00:00:00+08:00", "2024-05-06 00:00:00"},
      {"2024-02-29 12:00:00", "2024-02-29 12:00:00+08:00", "2024-02-29 12:00:00"},
      {"2000-02-29 00:00:00", "2000-02-29 00:00:00+08:00", "2000-02-29 00:00:00"},
      {"0001-01-01 00:00:00", "0001-01-01 00:00:00+08:00", "0001-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Time t;
    ASSERT_EQ(t.FromJson(json::Value(c.in)), "");
    EXPECT_FALSE(t.IsZero());
    EXPECT_EQ(t.OffsetSeconds(), 8 * 3600);
    EXPECT_EQ(t.DbText(), c.db);
    // std::get throws if ToDb holds anything but a string, so this line also checks the kind of
    // value that goes to the database.
    EXPECT_EQ(std::get<std::string>(t.ToDb()), c.db);
    EXPECT_EQ(t.String(), c.json);
    EXPECT_EQ(JsonOf(t), std::string("\"") + c.json + "\"");
  }
}

// Client input has one strict form: a space between date and time, two digits in each field but
// the hour, and no offset or surrounding blanks. Values that are not strings are refused with the
// same kind of message.
TEST_F(TimeTest, RefusesAnythingElseAndBecomesZero) {
  const json::Value cases[] = {
      json::Value(nullptr),
      json::Value(""),
      json::Value("2024-05-06 07:08"),
      json::Value("2024-05-06T07:08:09"),
      json::Value("2024/05/06 07:08:09"),
      json::Value("2024-02-30 07:08:09"),
      json::Value("2023-02-29 07:08:09"),
      json::Value("2024-04-31 07:08:09"),
      json::Value("2024-00-10 07:08:09"),
      json::Value("2024-13-01 07:08:09"),
      json::Value("2024-05-00 07:08:09"),
      json::Value("2024-05-06 24:00:00"),
      json::Value("2024-05-06 07:60:00"),
      json::Value("2024-05-06 07:08:60"),
      json::Value("2024-5-06 07:08:09"),
      json::Value("24-05-06 07:08:09"),
      json::Value("02024-05-06 07:08:09"),
      json::Value("2024-05-06 007:08:09"),
      json::Value("2024-05-06 07:8:09"),
      json::Value(" 2024-05-06 07:08:09"),
      json::Value("2024-05-06 07:08:09 "),
      json::Value("2024-05-06  07:08:09"),
      json::Value("2024-05-06 07:08:09."),
      json::Value("2024-05-06 07:08:09.5Z"),
      json::Value("2024-05-06 07:08:09+08:00"),
      json::Value(json::Number{"20240506"}),
      json::Value(true),
      json::Value(json::Array{json::Value("2024-05-06 07:08:09")}),
      json::Value(json::Object{}),
  };
  for (const auto& v : cases) {
    SCOPED_TRACE(json::ToString(v));
    // Starts from a time that is not zero, so the zero found afterwards must come from the refusal
    // and not from the default constructor.
    Time t = Time::Now();
    std::string err = t.FromJson(v);
    // rfind from position 0 can match only at the very start, so this is a prefix test. It also
    // fails for an empty error, that is, for a value that was wrongly accepted.
    EXPECT_EQ(err.rfind("parsing time ", 0), 0u) << err;
    EXPECT_TRUE(t.IsZero());
  }
}

// The messages quote the JSON text of the value, so a string appears with its own quotes and null
// without them. That is why "2024-05-06 07:08" fails on its closing quote, found where the ":"
// before the seconds is due, and null fails on the opening quote.
TEST_F(TimeTest, RefusalNamesWhatWasWrong) {
  struct Case {
    json::Value in;
    const char* err;
  } cases[] = {
      {json::Value("2024-05-06 07:08"),
       R"(parsing time "\"2024-05-06 07:08\"" as "\"2006-01-02 15:04:05\"": cannot parse "\"" as ":")"},
      {json::Value(nullptr), R"(parsing time "null" as "\"2006-01-02 15:04:05\"": cannot parse "null" as "\"")"},
      {json::Value("2024-02-30 07:08:09"), R"(parsing time "\"2024-02-30 07:08:09\"": day out of range)"},
      {json::Value("2024-13-01 07:08:09"), R"(parsing time "\"2024-13-01 07:08:09\"": month out of range)"},
      {json::Value("2024-05-06 07:08:09x"),
       R"(parsing time "\"2024-05-06 07:08:09x\"" as "\"2006-01-02 15:04:05\"": cannot parse "x\"" as "\"")"},
  };
  for (const auto& c : cases) {
    Time t;
    EXPECT_EQ(t.FromJson(c.in), c.err);
  }
}

// A refused timestamp fails the binding of the whole request body.
struct Posted {
  std::string JobName;
  Time InfoDate;
};
// Both members have to be listed for code that walks the description to see them. In the JSON
// below their keys start with a small letter: JobName is "jobName".
BOOST_DESCRIBE_STRUCT(Posted, (), (JobName, InfoDate))

TEST_F(TimeTest, BindsInsideRecords) {
  // The one-digit hour and the fraction are accepted on the way in, but the reply shows the normal
  // form, padded and in whole seconds.
  Posted ok;
  ASSERT_EQ(json::BindBody(R"({"jobName":"a","infoDate":"2024-05-06 7:08:09.9"})", ok), "");
  EXPECT_EQ(json::ToJson(ok), R"({"jobName":"a","infoDate":"2024-05-06 07:08:09"})");

  // The "T" is refused here although stored text may use it, as the database tests below show.
  Posted bad;
  EXPECT_NE(json::BindBody(R"({"jobName":"a","infoDate":"2024-05-06T07:08:09"})", bad), "");
  EXPECT_EQ(json::ToJson(Posted{}), R"({"jobName":"","infoDate":"0001-01-01 00:00:00"})");
}

TEST_F(TimeTest, ZeroTime) {
  // The zero time has no database text and is stored as null, yet JSON still shows it as a date. A
  // reader of the JSON cannot tell it from a client's own midnight of year 1.
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(JsonOf(zero), "\"0001-01-01 00:00:00\"");
  EXPECT_EQ(zero.String(), "0001-01-01 00:00:00");
  EXPECT_EQ(zero.DbText(), "");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(zero.ToDb()));
  EXPECT_EQ(zero.Weekday(), 1);  // 1 January of year 1 was a Monday

  // Midnight of year 1 sent by a client is the zero time only where the zone is UTC.
  Time t;
  // Under the fixture's UTC+8 this midnight is 16:00 UTC of the day before, eight hours short of
  // the zero time.
  ASSERT_EQ(t.FromJson(json::Value("0001-01-01 00:00:00")), "");
  EXPECT_FALSE(t.IsZero());
  UseZone(kUtc);
  ASSERT_EQ(t.FromJson(json::Value("0001-01-01 00:00:00")), "");
  EXPECT_TRUE(t.IsZero());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(t.ToDb()));
}

// Text without an offset is taken as UTC although the zone in force is UTC+8, the opposite of
// client strings. The separator may be a space or "T", a "Z" may follow, and the seconds or the
// whole time of day may be missing and then count as zero.
TEST_F(TimeTest, ReadsEveryStoredForm) {
  struct Case {
    const char* stored;
    const char* db;  // database text of what was read (so wall clock, fraction and offset)
    int offset;
  } cases[] = {
      {"2024-05-06 07:08:09.25+08:00", "2024-05-06 07:08:09.25+08:00", 8 * 3600},
      {"2024-05-06 07:08:09-05:30", "2024-05-06 07:08:09-05:30", -(5 * 3600 + 30 * 60)},
      {"2024-05-06 7:08:09+01:00", "2024-05-06 07:08:09+01:00", 3600},
      {"2024-05-06 07:08:09+00:00Z", "2024-05-06 07:08:09+00:00", 0},
      {"2024-05-06T07:08:09.000000001+02:00", "2024-05-06 07:08:09.000000001+02:00", 2 * 3600},
      {"2024-05-06 07:08:09.123", "2024-05-06 07:08:09.123+00:00", 0},
      {"2024-05-06 07:08:09,5Z", "2024-05-06 07:08:09.5+00:00", 0},
      {"2024-05-06T07:08:09.5", "2024-05-06 07:08:09.5+00:00", 0},
      {"2024-05-06 07:08:09", "2024-05-06 07:08:09+00:00", 0},
      {"2024-05-06T07:08:09Z", "2024-05-06 07:08:09+00:00", 0},
      {"2024-05-06 07:08", "2024-05-06 07:08:00+00:00", 0},
      {"2024-05-06T07:08Z", "2024-05-06 07:08:00+00:00", 0},
      {"2024-05-06", "2024-05-06 00:00:00+00:00", 0},
      {"2024-05-06Z", "2024-05-06 00:00:00+00:00", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Time t;
    ASSERT_EQ(FromDbText(t, c.stored), "");
    EXPECT_EQ(t.DbText(), c.db);
    EXPECT_EQ(t.OffsetSeconds(), c.offset);
  }
}

// Stored text that cannot be read is no error, so one odd value does not fail the read; the caller
// gets the zero time. The last two texts are readable, but as UTC they are the zero time itself.
TEST_F(TimeTest, UnknownTextAndNullReadAsZero) {
  const char* texts[] = {"", "yesterday", "2024-02-30", "2024/05/06", "2024-05-06 07:08:09 +08:00",
                         "2024-05-06 07:08:09+0800", "0001-01-01 00:00:00", "0001-01-01"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Time t = Time::Now();
    EXPECT_EQ(FromDbText(t, text), "");
    EXPECT_TRUE(t.IsZero());
  }
  Time t = Time::Now();
  EXPECT_EQ(t.FromDb(orm::DbValue(std::monostate{})), "");
  EXPECT_TRUE(t.IsZero());
}

// Numbers are refused with an error, unlike unknown text. The message writes a whole double
// without a point (100.0 as 100) and moves to an exponent for large and small values: 123456 stays
// plain while 1e6 becomes 1e+06, and 0.0001 stays plain while 0.00001 becomes 1e-05.
TEST_F(TimeTest, OtherDatabaseValuesAreErrors) {
  struct Case {
    orm::DbValue in;
    const char* err;
  } cases[] = {
      {int64_t{1715000000}, "can not convert 1715000000 to timestamp"},
      {int64_t{-3}, "can not convert -3 to timestamp"},
      {1.5, "can not convert 1.5 to timestamp"},
      {100.0, "can not convert 100 to timestamp"},
      {123456.0, "can not convert 123456 to timestamp"},
      {1e6, "can not convert 1e+06 to timestamp"},
      {1234567.5, "can not convert 1.2345675e+06 to timestamp"},
      {0.0001, "can not convert 0.0001 to timestamp"},
      {-0.00001, "can not convert -1e-05 to timestamp"},
  };
  for (const auto& c : cases) {
    Time t;
    EXPECT_EQ(t.FromDb(c.in), c.err);
  }
}

// New York gives the two times different offsets, -05:00 in January and -04:00 in July, so an
// offset taken from the zone at reading time would fail for both.
TEST_F(TimeTest, RoundTripKeepsOffsetAndWallClock) {
  UseZone(kNewYork);
  const Time winter = LocalTime("2024-01-15 09:30:00.12");
  const Time summer = LocalTime("2024-07-15 09:30:00");
  EXPECT_EQ(winter.DbText(), "2024-01-15 09:30:00.12-05:00");
  EXPECT_EQ(summer.DbText(), "2024-07-15 09:30:00-04:00");

  // Read back under another zone: still the wall clock and offset it was written with.
  UseZone(kPlus8);
  for (const Time& written : {winter, summer}) {
    Time read;
    ASSERT_EQ(read.FromDb(written.ToDb()), "");
    EXPECT_EQ(read, written);
    EXPECT_EQ(read.String(), written.String());
    EXPECT_EQ(read.OffsetSeconds(), written.OffsetSeconds());
  }
}

TEST_F(TimeTest, AddDaysKeepsClockTime) {
  struct Case {
    const char* zone;
    // A function and not a Time, because the table is built while the fixture's UTC+8 is in force:
    // a local time made there would carry +08:00 in the New York rows too.
    Time (*from)();  // built once the zone is in force
    int days;
    const char* want;  // database text
  } cases[] = {
      {kPlus8, [] { return LocalTime("2024-03-02 10:30:15"); }, -6, "2024-02-25 10:30:15+08:00"},
      {kPlus8, [] { return LocalTime("2023-03-02 10:30:15"); }, -6, "2023-02-24 10:30:15+08:00"},
      {kPlus8, [] { return LocalTime("2024-12-29 23:59:59"); }, 3, "2025-01-01 23:59:59+08:00"},
      {kPlus8, [] { return LocalTime("2024-01-31 08:00:00.000000005"); }, 1, "2024-02-01 08:00:00.000000005+08:00"},
      // Across the start of daylight saving time the hour stays, the offset changes.
      {kNewYork, [] { return LocalTime("2024-03-12 09:00:00"); }, -6, "2024-03-06 09:00:00-05:00"},
      {kNewYork, [] { return LocalTime("2024-11-02 23:00:00"); }, 1, "2024-11-03 23:00:00-05:00"},
      // A fixed-offset time (as read from the database) keeps its offset.
      {kNewYork, [] { return StoredTime("2024-03-01 09:00:00+01:00"); }, -2, "2024-02-28 09:00:00+01:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Must come before c.from(), which reads the clock time in this zone. The zone matters to the
    // sum as well: 2024-11-02 23:00 at -04:00 plus one day is 23:00 at -05:00, which is 25 hours
    // later, where adding 24 hours would give 22:00.
    UseZone(c.zone);
    EXPECT_EQ(c.from().AddDays(c.days).DbText(), c.want);
  }
}

TEST_F(TimeTest, FieldsAndOrdering) {
  const Time t = LocalTime("2024-05-06 07:08:09.00000001");
  EXPECT_EQ(t.Month(), 5);
  EXPECT_EQ(t.Day(), 6);
  EXPECT_EQ(t.Weekday(), 1);
  EXPECT_EQ(t.DateText(), "2024-05-06");
  EXPECT_EQ(t.Unix(), 1714950489);  // 2024-05-05 23:08:09 UTC

  const Time later = t.AddSeconds(3600);
  EXPECT_EQ(later.String(), "2024-05-06 08:08:09");
  EXPECT_LT(t, later);
  EXPECT_GT(later, t);
  EXPECT_EQ(later.Sub(t), std::chrono::hours(1));
  // The first time lies 10 ns after second 9 and the other 1 ns before it, so the difference of 11
  // ns has to borrow across the second.
  EXPECT_EQ(t.Sub(StoredTime("2024-05-06 07:08:08.999999999+08:00")), std::chrono::nanoseconds(11));

  // The same instant in another offset: equivalent in order and the same instant, but a
  // different value (it shows another wall clock).
  const Time elsewhere = StoredTime("2024-05-05 23:08:09.00000001+00:00");
  EXPECT_EQ(elsewhere.Sub(t), std::chrono::nanoseconds(0));
  // Order looks at the instant alone, while equality also looks at the offset. Two times can thus
  // be unequal with neither before the other, and an ordered container would treat them as the
  // same key.
  EXPECT_FALSE(elsewhere < t || t < elsewhere);
  EXPECT_NE(elsewhere, t);
  EXPECT_EQ(elsewhere.DateText(), "2024-05-05");
  EXPECT_EQ(elsewhere.Weekday(), 0);
}

// Month, day and weekday come from the written clock, not from UTC: 2024-12-31 23:59:59-12:00 is
// already 1 January in UTC but still reports 31 December, a Tuesday. Weekdays count from Sunday as
// 0.
TEST_F(TimeTest, DateFieldsAreThoseOfTheStoredWallClock) {
  struct Case {
    const char* stored;
    int month, day, weekday;
    const char* date;
  } cases[] = {
      {"2024-12-31 23:59:59-12:00", 12, 31, 2, "2024-12-31"},
      {"2025-01-01 00:00:00+14:00", 1, 1, 3, "2025-01-01"},
      {"2024-02-29 12:00:00+05:45", 2, 29, 4, "2024-02-29"},
      {"2100-03-01 00:00:00+00:00", 3, 1, 1, "2100-03-01"},
      {"0001-01-01 00:00:00-01:00", 1, 1, 1, "0001-01-01"},
      {"0000-12-31 23:59:59+00:00", 12, 31, 0, "0000-12-31"},
      {"9999-12-31 23:59:59+24:59", 12, 31, 5, "9999-12-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const Time t = StoredTime(c.stored);
    EXPECT_EQ(t.Month(), c.month);
    EXPECT_EQ(t.Day(), c.day);
    EXPECT_EQ(t.Weekday(), c.weekday);
    EXPECT_EQ(t.DateText(), c.date);
  }
}

TEST_F(TimeTest, NowIsLocal) {
  // Taken first and in whole seconds, so the later reading cannot be smaller while the clock runs
  // forward.
  const std::time_t before = std::time(nullptr);
  const Time now = Time::Now();
  EXPECT_FALSE(now.IsZero());
  EXPECT_EQ(now.OffsetSeconds(), 8 * 3600);
  EXPECT_GE(now.Unix(), before);
  UseZone(kNewYork);
  // Either offset is right, depending on whether the test runs in winter or in summer.
  EXPECT_TRUE(Time::Now().OffsetSeconds() == -5 * 3600 || Time::Now().OffsetSeconds() == -4 * 3600);
}

TEST_F(TimeTest, LocalClockAroundZoneChanges) {
  UseZone(kNewYork);
  // Clock times just after a change take the new offset.
  EXPECT_EQ(LocalTime("2024-11-03 03:00:00").DbText(), "2024-11-03 03:00:00-05:00");
  // Clocks jump from 02:00 to 03:00 that day, so this is the second directly after the 01:59:59
  // checked next: 07:00:00 UTC after 06:59:59 UTC.
  EXPECT_EQ(LocalTime("2024-03-10 03:00:00").DbText(), "2024-03-10 03:00:00-04:00");
  EXPECT_EQ(LocalTime("2024-03-10 01:59:59").DbText(), "2024-03-10 01:59:59-05:00");
  // 02:30 does not exist on 2024-03-10 in New York.
  const Time t = LocalTime("2024-03-10 02:30:00");
  // Reading 02:30 with the winter offset gives 07:30 UTC, shown as 03:30-04:00; reading it with
  // the summer offset gives 06:30 UTC, shown as 01:30-05:00. Both are accepted, but an offset that
  // does not fit its clock time is not.
  EXPECT_TRUE(t.DbText() == "2024-03-10 01:30:00-05:00" || t.DbText() == "2024-03-10 03:30:00-04:00") << t.DbText();
  // A repeated hour picks one of its two instants.
  const Time r = LocalTime("2024-11-03 01:30:00");
  // Clocks go back from 02:00 to 01:00, so 01:30 passes at 05:30 and again at 06:30 UTC. Unlike in
  // the gap above, the clock time itself must stay as given.
  EXPECT_TRUE(r.DbText() == "2024-11-03 01:30:00-04:00" || r.DbText() == "2024-11-03 01:30:00-05:00") << r.DbText();
}

}  // namespace
