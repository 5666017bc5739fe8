// Edits of stored postings, the auto-apply queue and the task counts, through the API.
#include <string>
#include <vector>

#include "api/harness.hpp"
#include "models/job_info.hpp"
#include "service/job_info_service.hpp"
#include "support/local_time.hpp"
#include "timestamp/time.hpp"

// Records are built with designated initializers that name only the fields a case needs.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace {

using models::JobInfo;
using testing_support::ApiTest;

// An updated_at no request of a test could have written.
const timestamp::Time kOld = testing_support::LocalTime("2020-01-01 08:00:00");

// Fixture of the posting tests. Rows are planted straight in the database with Add, edited through
// the HTTP endpoints and read back with Row, so a wrong write shows in the stored columns and not
// just in the answer.
class JobUpdateTest : public ApiTest {
 protected:
  // Takes the record by value, so the caller's copy keeps no id and can be added again for a
  // further row. The fixed old updated_at makes a later refresh visible, and the id returned is
  // the one Create wrote into the copy.
  int64_t Add(JobInfo j) {
    if (j.JobName.empty()) j.JobName = "后端开发";
    j.UpdatedAt = kOld;
    db().Create(j);
    return j.Id;
  }
  // Ages a queue entry without waiting, in the text form the database stores.
  void SetAutoApplyDate(int64_t id, const timestamp::Time& t) {
    db().Exec("UPDATE job_infos SET auto_apply_date = ? WHERE id = ?", {t.DbText(), id});
  }
  // Keeps the order of the list, so comparing the result with a vector checks the sort order as
  // well as the membership.
  static std::vector<int64_t> Ids(const json::Value& list) {
    std::vector<int64_t> out;
    for (const auto& e : list.as_array()) out.push_back(*e.Find("id")->AsInt64());
    return out;
  }
};

TEST_F(JobUpdateTest, BatchEndpointsRefuseMissingIdsAndBadBodies) {
  // The row starts with both flags off, and the first three bodies carry true for them; an
  // endpoint that went on without ids would leave a trace here.
  int64_t id = Add({.AiComplete = false});
  const std::vector<std::string> paths = {"batchUpdateDelivered", "batchSetAiComplete", "batchDelete",
                                          "batchUpdateAutoApply"};
  struct Case {
    std::string body;
    int status;
    std::string msg;
  };
  // A well-formed body without usable ids is answered with HTTP 200 and code 500 inside, while ids
  // of the wrong type or cut-off JSON give HTTP 400. The code inside is 500 in both groups.
  const std::vector<Case> cases = {
      {R"({"ids":[],"value":true,"forceMatch":true})", 200, "请至少选择一个职位"},
      {R"({"ids":null,"value":true,"forceMatch":true})", 200, "请至少选择一个职位"},
      {R"({"value":true,"forceMatch":true})", 200, "请至少选择一个职位"},
      {R"({"ids":"1"})", 400, "参数错误"},
      {R"({"ids":[1)", 400, "参数错误"},
  };
  for (const auto& path : paths)
    for (const auto& c : cases) {
      auto r = http().Post("/api/jobInfo/" + path, c.body);
      EXPECT_EQ(r.status, c.status) << path << " " << c.body;
      EXPECT_EQ(Code(r), 500) << path << " " << c.body;
      EXPECT_EQ(Msg(r), c.msg) << path << " " << c.body;
      EXPECT_TRUE(Data(r).is_null()) << path;
    }
  // Read once after all twenty requests. A deleted row reads back with id 0, so the id check
  // covers batchDelete and the rest cover the three updates.
  JobInfo after = Row(id);
  EXPECT_EQ(after.Id, id);
  EXPECT_FALSE(after.Delivered);
  EXPECT_FALSE(after.AiComplete);
  EXPECT_EQ(after.AutoApply, 0);
  EXPECT_EQ(after.UpdatedAt, kOld);
}

TEST_F(JobUpdateTest, BatchEditsChangeTheListedRowsOnly) {
  struct Case {
    std::string path;
    std::string body;  // besides the ids
    bool start_delivered, start_ai_complete;
    bool deleted, delivered, ai_complete;
    bool stamped;  // updated_at refreshed
  };
  // Marking as delivered refreshes updated_at, while setting ai_complete leaves it. The "complete"
  // case sends the flag under a name the endpoint does not read: forceMatch then counts as false,
  // and a row that started with true ends with false.
  const std::vector<Case> cases = {
      {"batchUpdateDelivered", R"("value":true)", false, true, false, true, true, true},
      {"batchUpdateDelivered", R"("value":false)", true, false, false, false, false, true},
      {"batchSetAiComplete", R"("forceMatch":true)", true, false, false, true, true, false},
      {"batchSetAiComplete", R"("forceMatch":false)", false, true, false, false, false, false},
      {"batchSetAiComplete", R"("complete":true)", false, true, false, false, false, false},
      {"batchDelete", R"("value":true)", false, false, true, false, false, false},
  };
  for (const auto& c : cases) {
    JobInfo start{.AiComplete = c.start_ai_complete, .Delivered = c.start_delivered};
    int64_t a = Add(start), b = Add(start), other = Add(start);
    // Taken before the request, so a refreshed updated_at cannot be earlier. The comparison allows
    // equality because both can fall in the same second.
    auto before = timestamp::Time::Now();
    // With a = 1 and b = 2 the list is [1,2,999,1]: an id beyond the eighteen rows added here and
    // a repeated one, neither of which may fail the batch or change its answer.
    std::string body = "{\"ids\":[" + std::to_string(a) + "," + std::to_string(b) + ",999," +
                       std::to_string(a) + "]," + c.body + "}";
    auto r = http().Post("/api/jobInfo/" + c.path, body);
    ASSERT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, R"({"code":200,"msg":"操作成功","data":""})") << c.path;
    for (int64_t id : {a, b}) {
      JobInfo j = Row(id);
      if (c.deleted) {
        EXPECT_EQ(j.Id, 0) << c.path;
        continue;
      }
      EXPECT_EQ(j.Delivered, c.delivered) << c.path << " " << c.body;
      EXPECT_EQ(j.AiComplete, c.ai_complete) << c.path << " " << c.body;
      if (c.stamped) EXPECT_GE(j.UpdatedAt.Unix(), before.Unix()) << c.path;
      else EXPECT_EQ(j.UpdatedAt, kOld) << c.path;
    }
    JobInfo untouched = Row(other);
    EXPECT_EQ(untouched.Id, other) << c.path;
    EXPECT_EQ(untouched.Delivered, c.start_delivered) << c.path;
    EXPECT_EQ(untouched.AiComplete, c.start_ai_complete) << c.path;
    EXPECT_EQ(untouched.UpdatedAt, kOld) << c.path;
  }
}

TEST_F(JobUpdateTest, SingleRowEditsWriteTheirColumnsAsSent) {
  struct Case {
    std::string path;
    std::string body;  // %ID% is the row's id
    std::string remark, greeting_url;
    bool delivered;
    int64_t auto_apply;
    bool stamped;
  };
  // An empty text is stored as sent, so it clears the old one. A missing id, or one no row has, is
  // still answered with success and changes nothing. autoApplySuccess with 2 moves auto_apply from
  // 1 to 2 and also sets delivered.
  const std::vector<Case> cases = {
      {"updateRemark", R"({"id":%ID%,"remark":"已沟通"})", "已沟通", "https://x/old", false, 1, true},
      {"updateRemark", R"({"id":%ID%,"remark":""})", "", "https://x/old", false, 1, true},
      {"updateRemark", R"({"remark":"无id"})", "旧备注", "https://x/old", false, 1, false},
      {"updateGreetingUrl", R"({"id":%ID%,"greetingUrl":"https://x/new"})", "旧备注", "https://x/new", false, 1, true},
      {"updateGreetingUrl", R"({"id":%ID%,"greetingUrl":""})", "旧备注", "", false, 1, true},
      {"autoApplySuccess", R"({"id":%ID%,"autoApply":2})", "旧备注", "https://x/old", true, 2, true},
      {"autoApplySuccess", R"({"id":987654,"autoApply":2})", "旧备注", "https://x/old", false, 1, false},
  };
  for (const auto& c : cases) {
    // Each case gets its own row with the checked text and verdict columns filled, so an edit that
    // blanked a column it was not sent would be noticed.
    int64_t id = Add({.JobName = "算法", .AiComplete = true, .Suggest = true, .SuggestMatch = 77, .AutoApply = 1,
                      .GreetingUrl = "https://x/old", .SuggestDesc = "匹配", .Remark = "旧备注"});
    std::string body = c.body;
    if (auto p = body.find("%ID%"); p != std::string::npos) body.replace(p, 4, std::to_string(id));
    auto before = timestamp::Time::Now();
    auto r = http().Post("/api/jobInfo/" + c.path, body);
    ASSERT_EQ(r.status, 200) << body;
    EXPECT_EQ(r.body, R"({"code":200,"msg":"操作成功","data":""})") << body;
    JobInfo j = Row(id);
    EXPECT_EQ(j.Remark, c.remark) << body;
    EXPECT_EQ(j.GreetingUrl, c.greeting_url) << body;
    EXPECT_EQ(j.Delivered, c.delivered) << body;
    EXPECT_EQ(j.AutoApply, c.auto_apply) << body;
    if (c.stamped) EXPECT_GE(j.UpdatedAt.Unix(), before.Unix()) << body;
    else EXPECT_EQ(j.UpdatedAt, kOld) << body;
    // The verdict is never touched by these edits.
    EXPECT_TRUE(j.AiComplete && j.Suggest) << body;
    EXPECT_EQ(j.SuggestMatch, 77) << body;
    EXPECT_EQ(j.SuggestDesc, "匹配") << body;
  }
  EXPECT_EQ(http().Post("/api/jobInfo/updateRemark", R"({"id":"x"})").status, 400);
  EXPECT_EQ(http().Post("/api/jobInfo/autoApplySuccess", "nope").status, 400);
}

TEST_F(JobUpdateTest, QueuingPutsPostingsInTheAutoApplyList) {
  int64_t a = Add({.JobName = "甲"});
  int64_t b = Add({.JobName = "乙"});
  int64_t c = Add({.JobName = "丙"});
  auto before = timestamp::Time::Now();
  auto r = http().Post("/api/jobInfo/batchUpdateAutoApply",
                       "{\"ids\":[" + std::to_string(a) + "," + std::to_string(b) + "]}");
  EXPECT_EQ(r.body, R"({"code":200,"msg":"操作成功","data":""})");
  // Queuing writes auto_apply and its date but leaves updated_at alone, unlike the remark and
  // greeting edits.
  for (int64_t id : {a, b}) {
    JobInfo j = Row(id);
    EXPECT_EQ(j.AutoApply, 1);
    EXPECT_GE(j.AutoApplyDate.Unix(), before.Unix());
    EXPECT_EQ(j.UpdatedAt, kOld);
  }
  EXPECT_EQ(Row(c).AutoApply, 0);
  auto list = http().Get("/api/jobInfo/getAutoApplyList");
  EXPECT_EQ(Code(list), 200);
  EXPECT_EQ(Ids(Data(list)), (std::vector<int64_t>{a, b}));
}

TEST_F(JobUpdateTest, QueueHoldsUndeliveredPostingsOfTheLastTwoHours) {
  auto now = timestamp::Time::Now();
  struct Row_ {
    int64_t auto_apply;
    bool delivered;
    int64_t age_seconds;  // of auto_apply_date; -1: never queued
    bool listed;
    bool by_id;  // getAutoApplyJobInfoById finds it
  };
  // The list wants auto_apply 1, not delivered and a date within two hours; the lookup by id goes
  // by auto_apply 1 alone in these rows. 7260 seconds is 2 × 3600 + 60, a minute past the limit,
  // and 3600 lies well inside, so the time the test takes cannot tip either result.
  const std::vector<Row_> rows = {
      {1, false, 3600, true, true},      // queued an hour ago
      {1, false, 7260, false, true},     // 2 hours and 1 minute ago: expired, still fetchable by id
      {1, true, 60, false, true},        // delivered leaves the queue
      {2, false, 60, false, false},      // reported outcome
      {0, false, -1, false, false},      // never queued
  };
  std::vector<int64_t> ids, expected_list;
  for (const auto& row : rows) {
    int64_t id = Add({.Delivered = row.delivered, .AutoApply = row.auto_apply});
    if (row.age_seconds >= 0) SetAutoApplyDate(id, now.AddSeconds(-row.age_seconds));
    ids.push_back(id);
    if (row.listed) expected_list.push_back(id);
  }
  auto list = http().Get("/api/jobInfo/getAutoApplyList");
  EXPECT_EQ(Ids(Data(list)), expected_list);
  for (size_t i = 0; i < rows.size(); ++i) {
    auto r = http().Get("/api/jobInfo/getAutoApplyJobInfoById?id=" + std::to_string(ids[i]));
    EXPECT_EQ(Code(r), 200);
    auto d = Data(r);
    // Not finding a posting is no error here: the code is 200 and the record is empty, with id 0
    // and the zero time as createdAt.
    EXPECT_EQ(*d.Find("id")->AsInt64(), rows[i].by_id ? ids[i] : 0) << i;
    if (!rows[i].by_id) {
      EXPECT_EQ(d.Find("jobName")->as_string(), "") << i;
      EXPECT_EQ(d.Find("createdAt")->as_string(), "0001-01-01 00:00:00") << i;
    }
  }
}

TEST_F(JobUpdateTest, QueryIdEndpoints) {
  int64_t a = Add({.TaskId = 7});
  Add({.TaskId = 8});
  int64_t c = Add({.TaskId = 7});
  // A missing, empty or non-integer taskId is answered with HTTP 200 and code 500, not with HTTP
  // 400 as a malformed batch body is. "?id=7" is a valid number under the wrong name.
  for (std::string bad : {"", "?taskId=", "?taskId=abc", "?taskId=1.5", "?id=7"}) {
    auto r = http().Get("/api/jobInfo/getListByTaskId" + bad);
    EXPECT_EQ(r.status, 200) << bad;
    EXPECT_EQ(r.body, R"({"code":500,"msg":"参数错误","data":null})") << bad;
  }
  for (std::string bad : {"", "?id=", "?id=x"}) {
    auto r = http().Get("/api/jobInfo/getAutoApplyJobInfoById" + bad);
    EXPECT_EQ(r.status, 200) << bad;
    EXPECT_EQ(r.body, R"({"code":500,"msg":"参数错误","data":null})") << bad;
  }
  EXPECT_EQ(Ids(Data(http().Get("/api/jobInfo/getListByTaskId?taskId=7"))), (std::vector<int64_t>{a, c}));
  auto none = http().Get("/api/jobInfo/getListByTaskId?taskId=99");
  EXPECT_EQ(none.body, R"({"code":200,"msg":"操作成功","data":[]})");
}

TEST_F(JobUpdateTest, TaskCountsBehindTheCounters) {
  struct Row_ {
    int64_t task_id, frequent;
    bool delivered, suggest;
  };
  // Just the first two rows of task 5 count as current: suggested, not delivered and frequent at
  // most 10. The third has 11 and falls out, though it still belongs to the total.
  const std::vector<Row_> rows = {
      {5, 1, false, true},   // current suggestion
      {5, 10, false, true},  // collected 10 times: still counted
      {5, 11, false, true},  // collected too often
      {5, 1, true, true},    // applied for
      {5, 1, false, false},  // not suggested
      {6, 1, false, true},   // other task
  };
  for (const auto& r : rows) Add({.TaskId = r.task_id, .Frequent = r.frequent, .Suggest = r.suggest, .Delivered = r.delivered});
  service::jobInfoServiceImpl jobs;
  EXPECT_EQ(jobs.GetTotalCountByTaskId(5), 5);
  EXPECT_EQ(jobs.GetCurrentSuggestNumByTaskId(5), 2);
  EXPECT_EQ(jobs.GetTotalCountByTaskId(6), 1);
  EXPECT_EQ(jobs.GetTotalCountByTaskId(42), 0);
  EXPECT_EQ(jobs.GetCurrentSuggestNumByTaskId(42), 0);
}

}  // namespace
