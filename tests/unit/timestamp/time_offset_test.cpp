// Offsets of stored times: a stored time reads back as exactly what it writes, so an offset
// the database form cannot hold is not read at all (the text reads as the zero time).
#include <gtest/gtest.h>

#include <string>

#include "timestamp/time.hpp"

namespace {

using timestamp::Time;

TEST(StoredOffset, ReadsBackAsWrittenOrReadsAsZero) {
  struct Case {
    const char* stored;
    const char* db;  // database text of what was read; "" for the zero time
  } cases[] = {
      {"2024-02-05 09:08:14-24:59", "2024-02-05 09:08:14-24:59"},
      {"2024-02-05 09:08:14+24:00", "2024-02-05 09:08:14+24:00"},
      {"2024-02-05 09:08:14.5+14:45", "2024-02-05 09:08:14.5+14:45"},
      // Found by the timestamp fuzz target: "+100:39" was written back, which reads as nothing.
      {"2024-02-05 9:08:14.123456789-99:99", ""},
      {"2024-02-05 09:08:14+25:00", ""},
      {"2024-02-05 09:08:14+01:60", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Time t = Time::Now();
    ASSERT_EQ(t.FromDb(orm::DbValue(std::string(c.stored))), "");
    EXPECT_EQ(t.DbText(), c.db);
    EXPECT_EQ(t.IsZero(), std::string(c.db).empty());
    Time back = Time::Now();
    ASSERT_EQ(back.FromDb(orm::DbValue(t.DbText())), "");
    EXPECT_EQ(back, t);
  }
}

}  // namespace
