// The job search over a small fixed set of postings.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "api/harness.hpp"
#include "models/company_remark.hpp"
#include "models/job_info.hpp"
#include "support/local_time.hpp"
#include "timestamp/time.hpp"

// Records are built with designated initializers that name only the fields a case needs.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace {

using models::CompanyRemark;
using models::JobInfo;
using Ids = std::vector<int64_t>;

// Posting i is created on 2024-03-i at 10:00 local time, so ids run oldest to newest.
const std::vector<JobInfo> kPostings = {
    {.JobName = "Go后端", .BossName = "BigCo", .BossActiveTime = "刚刚活跃", .Frequent = 1, .AiComplete = true,
     .Suggest = true, .SuggestMatch = 80},
    {.JobName = "Java后端", .BossName = "BigCo", .BossActiveTime = "本周活跃", .Frequent = 2, .AiComplete = true,
     .Delivered = true},
    {.JobName = "abc前端", .BossName = "SmallCo", .BossActiveTime = "3日内活跃", .Frequent = 1, .AiComplete = true,
     .Suggest = true, .SuggestMatch = 61},
    {.JobName = "aXc前端", .BossName = "SmallCo", .BossActiveTime = "刚刚活跃", .Frequent = 3, .AiComplete = true,
     .Suggest = true, .SuggestMatch = 60},
    {.JobName = "ac前端", .BossName = "MidCo", .BossActiveTime = "本月活跃", .Frequent = 0, .Delivered = true},
    {.JobName = "Go测试", .BossName = "HugeCo", .BossActiveTime = "刚刚活跃", .Frequent = 1, .AiComplete = true,
     .SuggestMatch = 90},
    {.JobName = "运维", .BossName = "MidCo", .BossActiveTime = "半年前活跃", .Frequent = 2, .Suggest = true,
     .SuggestMatch = 70},
    {.JobName = "Go运维", .BossName = "TinyCo", .BossActiveTime = "刚刚活跃", .Frequent = 1, .AiComplete = true,
     .Suggest = true, .SuggestMatch = 95},
    {.JobName = "DBA", .BossName = "HugeCo", .BossActiveTime = "今日活跃", .Frequent = 1, .AiComplete = true,
     .Suggest = true, .SuggestMatch = 85, .Delivered = true},
    {.JobName = "产品经理", .BossName = "Nobody", .BossActiveTime = "刚刚活跃", .Frequent = 1},
};

// The postings go straight into the database, not through intake, so Frequent, Delivered and the
// verdict fields are exactly as listed. An expected id is the posting's position in kPostings plus
// one.
class JobSearchTest : public testing_support::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    for (size_t i = 0; i < kPostings.size(); ++i) {
      JobInfo j = kPostings[i];
      // Day i + 1 is padded to two digits, so index 0 gives 2024-03-01 and index 9 gives
      // 2024-03-10. The distinct days fix the newest-first order and the limits of the date
      // filters.
      j.CreatedAt = testing_support::LocalTime(fmt::format("2024-03-{:02} 10:00:00", i + 1));
      db().Create(j);
      // The expected lists name ids as literals, so a shifted id would make them meaningless; the
      // set-up stops here instead.
      ASSERT_EQ(j.Id, static_cast<int64_t>(i) + 1);
    }
  }
  // Replaces the whole set of remarks. Each record is copied because Create writes the new id into
  // its argument.
  void SetRemarks(const std::vector<CompanyRemark>& remarks) {
    db().Exec("DELETE FROM company_remarks");
    for (CompanyRemark r : remarks) db().Create(r);
  }
  // Big: BigCo (visible) and HugeCo (a hidden record counts too); MidCo is not big.
  void SetUsualRemarks() {
    SetRemarks({{.CompanyName = "BigCo", .IsBigCompany = true, .Visible = true},
                {.CompanyName = "HugeCo", .IsBigCompany = true, .Visible = false},
                {.CompanyName = "MidCo", .Visible = true}});
  }
  struct Page {
    Ids ids;
    // No real total is negative, so a reply without data cannot pass for an empty result.
    int64_t total = -1;
  };
  // query is appended as it stands, so the caller percent-encodes it. The checks are EXPECT
  // because GoogleTest's ASSERT needs a function that returns void; hence the early return when
  // data is no object.
  Page Search(const std::string& query) {
    auto r = http().Get("/api/jobInfo/getJobInfoPage?" + query);
    EXPECT_EQ(r.status, 200) << query;
    EXPECT_EQ(Code(r), 200) << query << " " << r.body;
    Page p;
    auto d = Data(r);
    if (!d.is_object()) return p;
    for (const auto& e : d.Find("list")->as_array()) p.ids.push_back(*e.Find("id")->AsInt64());
    p.total = *d.Find("total")->AsInt64();
    return p;
  }
};

TEST_F(JobSearchTest, FiltersPagingAndOrder) {
  SetUsualRemarks();
  struct Case {
    // Names match as case-insensitive patterns: in a_c the underscore stands for exactly one
    // character, so abc and aXc match and ac does not. For flags, yes counts as false, T as true,
    // and an empty value sets no filter.
    std::string query;
    // Limits are strict in places: suggestMatch=60 drops posting 4 with 60 and keeps posting 3
    // with 61, and frequent=2 keeps counts below 2. dateFrom includes its day, while
    // dateTo=2024-03-05 ends with posting 4.
    Ids ids;
    // Counts the matches before paging: Go matches 8, 6 and 1, so page 2 with limit 1 lists 6 and
    // the total is still 3.
    int64_t total;
  };
  const Ids all = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  // Page 3 with limit 2 skips four rows and gives 6 and 5; a page below 1 acts as page 1. A
  // negative limit returns all rows whatever the page, and an absent one returns none but still
  // the total. With the largest int64 page the offset would overflow in plain multiplication, and
  // the list must be empty.
  const std::vector<Case> cases = {
      {"page=1&limit=10", all, 10},
      {"page=1&limit=3", {10, 9, 8}, 10},
      {"page=3&limit=2", {6, 5}, 10},
      {"page=0&limit=2", {10, 9}, 10},
      {"page=-4&limit=2", {10, 9}, 10},
      {"page=1", {}, 10},
      {"page=2&limit=-1", all, 10},
      {"page=0&limit=-1", all, 10},
      {"page=-1&limit=-5", all, 10},
      {"page=9223372036854775807&limit=100", {}, 10},
      {"limit=20&jobName=Go", {8, 6, 1}, 3},
      {"limit=20&jobName=go", {8, 6, 1}, 3},
      {"limit=20&jobName=a_c", {4, 3}, 2},
      {"limit=20&jobName=%25%E5%89%8D%E7%AB%AF", {5, 4, 3}, 3},  // "%前端"
      {"limit=20&delivered=false", {10, 8, 7, 6, 4, 3, 1}, 7},
      {"limit=20&delivered=yes", {10, 8, 7, 6, 4, 3, 1}, 7},
      {"limit=20&delivered=T", {9, 5, 2}, 3},
      {"limit=20&delivered=", all, 10},
      {"limit=20&suggest=true&aiComplete=true&suggestMatch=60", {9, 8, 3, 1}, 4},
      {"limit=20&suggest=0", {10, 6, 5, 2}, 4},
      {"limit=20&aiComplete=false", {10, 7, 5}, 3},
      {"limit=20&suggestMatch=85", {8, 6}, 2},
      {"limit=20&isBigCompany=true", {9, 6, 2, 1}, 4},
      {"limit=20&isBigCompany=false", {10, 8, 7, 5, 4, 3}, 6},
      {"limit=20&isBigCompany=1&delivered=false", {6, 1}, 2},
      {"limit=20&bossName=small", {4, 3}, 2},
      {"limit=20&bossActiveTime=%E5%88%9A%E5%88%9A", {10, 8, 6, 4, 1}, 5},  // 刚刚
      {"limit=20&frequent=2", {10, 9, 8, 6, 5, 3, 1}, 7},
      {"limit=20&frequent=3", {10, 9, 8, 7, 6, 5, 3, 2, 1}, 9},
      {"limit=20&dateFrom=2024-03-05", {10, 9, 8, 7, 6, 5}, 6},
      {"limit=20&dateTo=2024-03-05", {4, 3, 2, 1}, 4},
      {"limit=20&dateFrom=2024-03-03&dateTo=2024-03-06", {5, 4, 3}, 3},
      {"limit=1&jobName=Go&page=2", {6}, 3},
  };
  for (const auto& c : cases) {
    Page p = Search(c.query);
    EXPECT_EQ(p.ids, c.ids) << c.query;
    EXPECT_EQ(p.total, c.total) << c.query;
  }
}

// Compares raw text instead of parsed values, so the order of keys, the time format and an empty
// list written as [] are held fixed too.
TEST_F(JobSearchTest, ReplyShape) {
  auto r = http().Get("/api/jobInfo/getJobInfoPage?page=1&limit=1&jobName=DBA");
  EXPECT_EQ(r.body.rfind(R"({"code":200,"msg":"操作成功","data":{"list":[{"id":9,"taskId":0,)", 0), 0u) << r.body;
  EXPECT_NE(r.body.find(R"("createdAt":"2024-03-09 10:00:00",)"), std::string::npos) << r.body;
  // The expected ending is 13 characters long; the two numbers must change together.
  EXPECT_EQ(r.body.substr(r.body.size() - 13), R"(],"total":1}})") << r.body;
  auto empty = http().Get("/api/jobInfo/getJobInfoPage?page=1&limit=5&jobName=nothing");
  EXPECT_EQ(empty.body, R"({"code":200,"msg":"操作成功","data":{"list":[],"total":0}})");
}

// The filter depends on what is recorded. With no remarks at all it is skipped; with remarks but
// no large company, true matches nothing and false matches everything.
TEST_F(JobSearchTest, LargeCompanyFilterFollowsTheRemarks) {
  const Ids all = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  struct Case {
    std::vector<CompanyRemark> remarks;
    std::string flag;
    Ids ids;
  };
  const std::vector<CompanyRemark> none_big = {{.CompanyName = "BigCo", .Visible = true},
                                               {.CompanyName = "MidCo", .Visible = false}};
  const std::vector<Case> cases = {
      {{}, "true", all},          // nothing known about any company: no filter
      {{}, "false", all},
      {none_big, "true", {}},     // no company is large
      {none_big, "false", all},
      {{{.CompanyName = "TinyCo", .IsBigCompany = true}}, "true", {8}},
      {{{.CompanyName = "TinyCo", .IsBigCompany = true}}, "word", {10, 9, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    SetRemarks(c.remarks);
    // A negative limit turns paging off, so the total must equal the length of the list.
    Page p = Search("limit=-1&isBigCompany=" + c.flag);
    EXPECT_EQ(p.ids, c.ids) << c.remarks.size() << " remarks, " << c.flag;
    EXPECT_EQ(p.total, static_cast<int64_t>(c.ids.size())) << c.remarks.size() << " remarks, " << c.flag;
  }
}

// Unlike the flags, which read an unknown word as false, a malformed number refuses the search.
// HTTP stays 200 and the failure shows in the code.
TEST_F(JobSearchTest, NumbersThatAreNotIntegersFailTheBinding) {
  // The last query decodes to ++1, which has one sign too many.
  for (std::string q : {"suggestMatch=sixty", "page=1&limit=ten", "frequent=1.5", "page=%2B%2B1"}) {
    auto r = http().Get("/api/jobInfo/getJobInfoPage?" + q);
    EXPECT_EQ(r.status, 200) << q;
    EXPECT_EQ(Code(r), 500) << q;
    EXPECT_EQ(Msg(r).rfind("参数绑定失败: ", 0), 0u) << Msg(r);
    EXPECT_TRUE(Data(r).is_null()) << q;
  }
  auto r = http().Get("/api/jobInfo/getJobInfoPage?suggestMatch=sixty");
  // The message quotes the offending value, in the wording of Go's strconv.
  EXPECT_EQ(Msg(r), R"(参数绑定失败: strconv.ParseInt: parsing "sixty": invalid syntax)");
}

}  // namespace
