#include "calendar/calendar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/local_zone.hpp"

namespace {

using namespace std::chrono;
using calendar::CivilTime;
using testing_support::UseZone;

int64_t Count(local_seconds t) { return t.time_since_epoch().count(); }

std::string Text(const CivilTime& c) {
  return std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + " " +
         std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" + std::to_string(c.second);
}

TEST(Calendar, WallClockReadingsAndTheirSeconds) {
  struct Case {
    CivilTime civil;
    int64_t seconds;  // since 1970-01-01 00:00:00 on the same clock
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{1969, 12, 31, 23, 59, 59}, -1},
      {{1, 1, 1, 0, 0, 0}, -62135596800},  // the zero time of the stored records
      {{0, 1, 1, 0, 0, 0}, -62167219200},  // year 0 is a leap year
      {{2000, 2, 29, 12, 0, 0}, 951825600},
      {{2024, 5, 6, 7, 8, 9}, 1714979289},
      {{2038, 1, 19, 3, 14, 8}, 2147483648},
      {{9999, 12, 31, 23, 59, 59}, 253402300799},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.civil));
    EXPECT_EQ(Count(calendar::FromCivil(c.civil)), c.seconds);
    EXPECT_EQ(Text(calendar::ToCivil(local_seconds(seconds(c.seconds)))), Text(c.civil));
  }
}

TEST(Calendar, FieldsOutOfRangeCarryOver) {
  struct Case {
    CivilTime given, read;
  } cases[] = {
      {{2024, 13, 1, 0, 0, 0}, {2025, 1, 1, 0, 0, 0}},
      {{2024, 0, 15, 0, 0, 0}, {2023, 12, 15, 0, 0, 0}},
      {{2024, -11, 1, 0, 0, 0}, {2023, 1, 1, 0, 0, 0}},
      {{2024, 3, 0, 0, 0, 0}, {2024, 2, 29, 0, 0, 0}},
      {{2023, 3, 0, 0, 0, 0}, {2023, 2, 28, 0, 0, 0}},
      {{2024, 1, 366, 0, 0, 0}, {2024, 12, 31, 0, 0, 0}},
      {{2024, 2, 30, 0, 0, 0}, {2024, 3, 1, 0, 0, 0}},
      {{2024, 12, 31, 24, 0, 0}, {2025, 1, 1, 0, 0, 0}},
      {{2024, 1, 1, 0, 0, -1}, {2023, 12, 31, 23, 59, 59}},
      {{2024, 1, 1, 0, 90, 60}, {2024, 1, 1, 1, 31, 0}},
      {{1, 1, 1, -1, 0, 0}, {0, 12, 31, 23, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.given));
    EXPECT_EQ(Text(calendar::ToCivil(calendar::FromCivil(c.given))), Text(c.read));
  }
}

// Years the standard calendar types cannot hold: the 400-year cycle carries them, so days
// follow each other without a gap and a date is 146097 days from the same date 400 years on,
// on either side of the years the standard types are asked about directly.
TEST(Calendar, YearsFarOutOfRange) {
  std::vector<int64_t> years = {-10'000'000'000, -2'000'001, -32768, -32767, -1, 32767, 32768, 99'999,
                                2'000'000'003, 10'000'000'000};
  for (int64_t around : {-30'000, -28'009, 29'600, 30'000, 31'949})
    for (int64_t y = around - 3; y <= around + 3; ++y) years.push_back(y);
  for (int64_t y : years) {
    SCOPED_TRACE(y);
    const local_seconds new_year = calendar::FromCivil({y, 1, 1, 0, 0, 0});
    EXPECT_EQ(Text(calendar::ToCivil(new_year)), Text({y, 1, 1, 0, 0, 0}));
    EXPECT_EQ(Text(calendar::ToCivil(new_year - seconds(1))), Text({y - 1, 12, 31, 23, 59, 59}));
    EXPECT_EQ(calendar::FromCivil({y + 400, 7, 4, 0, 0, 0}) - calendar::FromCivil({y, 7, 4, 0, 0, 0}), days(146097));
  }
}

TEST(Calendar, DaysInMonth) {
  struct Case {
    int64_t year;
    int month, days;
  } cases[] = {
      {2024, 2, 29}, {2023, 2, 28}, {1900, 2, 28}, {2000, 2, 29}, {2100, 2, 28}, {0, 2, 29},
      {-100, 2, 28}, {-400, 2, 29}, {-1, 2, 28}, {-4, 2, 29}, {2024, 1, 31}, {2024, 4, 30},
      {2024, 6, 30}, {2024, 9, 30}, {2024, 11, 30}, {2024, 12, 31}, {10'000'000'000, 2, 29},
      {-10'000'000'000, 2, 29}, {2'000'000'003, 2, 28}, {2'000'000'004, 2, 29}, {2'000'000'100, 2, 28},
  };
  for (const auto& c : cases) EXPECT_EQ(calendar::DaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
}

class LocalOffsetTest : public ::testing::Test {
 protected:
  void TearDown() override { UseZone("UTC0"); }
};

TEST_F(LocalOffsetTest, FollowsTheZoneAndItsDaylightSaving) {
  struct Case {
    const char* zone;
    CivilTime utc;  // the instant, as a UTC reading
    seconds offset;
  } cases[] = {
      {"UTC0", {2024, 5, 6, 7, 8, 9}, 0s},
      {"XST-8", {2024, 5, 6, 7, 8, 9}, 8h},
      {"XST-8", {1970, 1, 1, 0, 0, 0}, 8h},
      {"EST5EDT,M3.2.0,M11.1.0", {2024, 1, 15, 12, 0, 0}, -5h},
      {"EST5EDT,M3.2.0,M11.1.0", {2024, 7, 15, 12, 0, 0}, -4h},
      // The last second before and the first after clocks go forward (07:00 UTC).
      {"EST5EDT,M3.2.0,M11.1.0", {2024, 3, 10, 6, 59, 59}, -5h},
      {"EST5EDT,M3.2.0,M11.1.0", {2024, 3, 10, 7, 0, 0}, -4h},
      {"IST-5:30", {2024, 5, 6, 7, 8, 9}, 5h + 30min},
      // Instants some C libraries cannot convert (before 1970, after 3000, or after any year a
      // C `int` holds) take the offset of the nearest one they can; in January and December
      // that is standard time everywhere.
      {"EST5EDT,M3.2.0,M11.1.0", {1, 1, 1, 0, 0, 0}, -5h},
      {"EST5EDT,M3.2.0,M11.1.0", {5000, 12, 24, 0, 0, 0}, -5h},
      {"EST5EDT,M3.2.0,M11.1.0", {10'000'000'000, 12, 24, 0, 0, 0}, -5h},
      {"XST-8", {-10'000'000'000, 6, 1, 0, 0, 0}, 8h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + Text(c.utc));
    UseZone(c.zone);
    EXPECT_EQ(calendar::LocalOffset(sys_seconds(calendar::FromCivil(c.utc).time_since_epoch())), c.offset);
  }
}

}  // namespace
