// A client whose clock runs far ahead: its posting times do not outrank today's postings,
// and the trend shows no day still to come.
#include <string>
#include <vector>

#include "api/harness.hpp"
#include "support/local_time.hpp"

namespace {

using testing_support::ApiTest;

class ClientClock : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    StoreProfile(R"({"basicInfo":"b","limitInfo":"l","jobExclusion":[]})");
  }
  // Posts a posting with this createdAt (none when empty); returns its stored row.
  models::JobInfo Post(const std::string& job_name, const std::string& created_at) {
    std::string body = R"({"jobName":")" + job_name + R"(","bossName":"ACME","salary":"1K","desc":"d")";
    if (!created_at.empty()) body += R"(,"createdAt":")" + created_at + "\"";
    body += "}";
    auto r = http().Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch", body);
    EXPECT_EQ(Code(r), 200) << r.body;
    models::JobInfo row;
    EXPECT_TRUE(db().Where("job_name = ?", job_name).First(row)) << job_name;
    return row;
  }
};

TEST_F(ClientClock, CreatedAtMoreThanADayAheadIsStampedOnInsert) {
  const timestamp::Time before = timestamp::Time::Now();
  const timestamp::Time soon = before.AddSeconds(20 * 3600);
  struct {
    const char* name;
    std::string sent;
    bool kept;  // else stamped with the service's clock
  } cases[] = {
      {"year 9999", "9999-12-31 23:59:59", false},
      {"year 2100", "2100-01-01 00:00:00", false},
      {"two days ahead", before.AddDays(2).String(), false},
      {"twenty hours ahead", soon.String(), true},
      {"last year", before.AddDays(-365).String(), true},
      {"not sent", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    models::JobInfo row = Post(c.name, c.sent);
    if (c.kept) {
      EXPECT_EQ(row.CreatedAt.String(), c.sent);
    } else {
      EXPECT_GE(row.CreatedAt.Unix(), before.Unix());
      EXPECT_LE(row.CreatedAt.Unix(), timestamp::Time::Now().Unix());
    }
  }
}

// A later copy of a job takes its data from the newest earlier copy, not from one whose
// client dated it in the far future.
TEST_F(ClientClock, LaterCopiesFollowTheNewestRealCopy) {
  auto post = [&](const std::string& salary, const std::string& created_at) {
    std::string body = R"({"jobName":"copied","bossName":"ACME","desc":"d","salary":")" + salary + "\"";
    if (!created_at.empty()) body += R"(,"createdAt":")" + created_at + "\"";
    ASSERT_EQ(Code(http().Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch", body + "}")), 200);
  };
  post("1K", "9999-12-31 23:59:59");
  db().Table("job_infos").Where("salary = ?", "1K").Update("remark", std::string("far"));
  post("2K", "");
  db().Table("job_infos").Where("salary = ?", "2K").Update("remark", std::string("near"));
  post("3K", "");
  models::JobInfo third;
  ASSERT_TRUE(db().Where("salary = ?", "3K").First(third));
  EXPECT_EQ(third.Frequent, 3);
  EXPECT_EQ(third.Remark, "near");
}

TEST_F(ClientClock, TrendShowsNoDayAfterToday) {
  const timestamp::Time now = timestamp::Time::Now();
  for (auto [name, created] : std::vector<std::pair<std::string, timestamp::Time>>{
           {"today", now}, {"tomorrow", now.AddDays(1)}, {"year 2100", testing_support::LocalTime("2100-01-01 08:00:00")}}) {
    models::Task t;
    t.Name = name;
    t.TotalNum = 1;
    t.CreatedAt = created;
    db().Create(t);
  }
  for (const char* days : {"7", "30"}) {
    SCOPED_TRACE(days);
    auto r = http().Get(std::string("/api/task/getTrendData?days=") + days);
    auto data = Data(r);
    const auto& list = data.Find("list")->as_array();
    ASSERT_EQ(list.size(), 1u) << r.body;
    EXPECT_EQ(*data.Find("summary")->Find("totalSum")->AsInt64(), 1);
  }
}

}  // namespace
