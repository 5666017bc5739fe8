// Steps that write more than once are kept whole or not at all: when the second write
// fails, nothing of the first stays, the failure is reported, and doing the step again
// once the cause is gone stores it whole.
#include <functional>
#include <string>
#include <vector>

#include "api/harness.hpp"
#include "models/job_info.hpp"
#include "models/task.hpp"
#include "service/job_match_service.hpp"
#include "support/fake_ai.hpp"
#include "timestamp/time.hpp"

// Records are built with designated initializers that name only the fields a case needs.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace {

using models::JobInfo;
using models::Task;

// What the failing write reports, as a full disk or a lock wait that ran out would.
const std::string kRefused = "second write refused";

class AtomicWritesTest : public testing_support::ApiTest {
 protected:
  void ConfigureBeforeStart() override {
    config::Conf.Jobmatchplatform = "dify";
    config::Conf.Difyurl = dify_.url();
  }
  void SetUp() override {
    ApiTest::SetUp();
    StoreProfile(R"({"basicInfo":"十年C++","limitInfo":"北京","jobExclusion":[]})");
  }

  // Makes every write of `what` ("UPDATE OF total_num ON tasks") fail until Allow.
  void Refuse(const std::string& what) {
    db().Exec("CREATE TRIGGER refuse BEFORE " + what + " BEGIN SELECT RAISE(ABORT, '" + kRefused + "'); END");
  }
  void Allow() { db().Exec("DROP TRIGGER refuse"); }

  int64_t Seed(JobInfo j) {
    db().Create(j);
    return j.Id;
  }
  // What a request reports: "" for success, else the error's text (code 500, never a
  // success reply).
  std::string Outcome(const testing_support::HttpReply& r) {
    if (Code(r) == 200) return "";
    EXPECT_EQ(Code(r), 500) << r.body;
    return Msg(r);
  }
  // What the analysis of `id` reports: "" for success, else the text its failure logs.
  std::string AnalysisOutcome(int64_t id) {
    const std::string failed = "AI分析失败:";
    size_t before = LogText().size();
    service::AiMatchOneJobWorkItem(id);
    std::string log = LogText().substr(before);
    size_t at = log.find(failed);
    if (at == std::string::npos) return "";
    at += failed.size();
    return log.substr(at, log.find_first_of("\"\n", at) - at);
  }

  testing_support::FakeDify dify_;
};

TEST_F(AtomicWritesTest, SecondWriteFailingLeavesNothingOfTheFirst) {
  struct Case {
    std::string name;
    std::string refused;                 // the step's second write
    std::function<std::string()> step;   // does the step once; what it reports
    std::function<void()> none;          // nothing of the first write is there
    std::function<void()> whole;         // everything of the step is there
  };
  const std::string posting = R"({"jobName":"后端开发","bossName":"ACME","salary":"10-20K","desc":"写服务"})";
  const int64_t queued = Seed({.JobName = "前端开发"});
  const int64_t task = NewTask();
  const int64_t judged = Seed({.TaskId = task, .JobName = "测试开发", .BossName = "ACME"});
  const std::vector<Case> cases = {
      {"intake: the posting, then its task's total",
       "UPDATE OF total_num ON tasks",
       [&] { return Outcome(http().Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch", posting)); },
       [&] {
         EXPECT_EQ(db().Where("job_name = ?", "后端开发").Find<JobInfo>().size(), 0u);
         // The day's task is made before the posting's step and stays, as it does when
         // no profile is saved yet.
         Task today;
         ASSERT_TRUE(db().Where("id != ?", task).First(today));
         EXPECT_EQ(today.TotalNum, 0);
       },
       [&] {
         // The retry is no repeat: stored once, and counted.
         auto rows = db().Where("job_name = ?", "后端开发").Find<JobInfo>();
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(db().Model<Task>().Count(), 2);
         EXPECT_EQ(TaskRow(rows[0].TaskId).TotalNum, 1);
       }},
      {"auto-apply queue: the flag, then its date",
       "UPDATE OF auto_apply_date ON job_infos",
       [&] {
         return Outcome(http().Post("/api/jobInfo/batchUpdateAutoApply", "{\"ids\":[" + std::to_string(queued) + "]}"));
       },
       [&] { EXPECT_EQ(Row(queued).AutoApply, 0); },
       [&] {
         EXPECT_EQ(Row(queued).AutoApply, 1);
         EXPECT_FALSE(Row(queued).AutoApplyDate.IsZero());
       }},
      {"verdict: its columns, then the task's suggestion counters",
       "UPDATE OF suggest_num ON tasks",
       [&] { return AnalysisOutcome(judged); },
       [&] {
         JobInfo row = Row(judged);
         EXPECT_FALSE(row.AiComplete);
         EXPECT_FALSE(row.Suggest);
         EXPECT_EQ(row.SuggestDesc, "");
       },
       [&] {
         EXPECT_TRUE(Row(judged).AiComplete);
         EXPECT_EQ(TaskRow(task).SuggestNum, 1);
         EXPECT_EQ(TaskRow(task).CurrentSuggestNum, 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Refuse(c.refused);
    EXPECT_EQ(c.step(), kRefused);
    c.none();
    Allow();
    EXPECT_EQ(c.step(), "");
    c.whole();
  }
}

}  // namespace
