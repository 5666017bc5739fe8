// The background analysis of one posting after intake: reuse of earlier verdicts, the AI
// services through fakes, how verdicts are read and stored, counters and events.
#include <functional>
#include <string>
#include <vector>

#include "api/harness.hpp"
#include "controllers/params.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "judge/judge.hpp"
#include "models/job_info.hpp"
#include "models/json_obj.hpp"
#include "models/task.hpp"
#include "service/ai_settings.hpp"
#include "service/job_match_service.hpp"
#include "support/fake_ai.hpp"
#include "support/local_time.hpp"
#include "support/sse_reader.hpp"
#include "timestamp/time.hpp"

// Records are built with designated initializers that name only the fields a case needs.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace {

using namespace std::chrono_literals;
using models::JobInfo;
using models::Task;
using testing_support::EventStream;
using testing_support::FakeCoze;
using testing_support::FakeDify;

// The text of kReused begins with the whole of this one, so only a comparison of complete messages
// tells the two events apart.
const std::string kAnalysed = "AI分析完成";
const std::string kReused = "AI分析完成（复用历史结果）";
// The Coze test finds basicInfo and limitInfo again in the message sent, and cozeToken in the
// Authorization header.
const std::string kProfile = R"({"basicInfo":"十年C++","limitInfo":"北京","cozeToken":"pat_abc","jobExclusion":[]})";
// An updated_at no analysis could have written.
const timestamp::Time kOld = testing_support::LocalTime("2020-01-01 08:00:00");

// Tests reach the analysis in two ways. Intake() posts through the HTTP endpoint and the analysis
// follows in the background, so the test must wait for its event before reading the row. Seed()
// writes a row directly, and the work item is then called in the test itself, with results ready
// on return.
class AnalysisTest : public testing_support::ApiTest {
 protected:
  // Dify is the selected service unless a test changes it. Coze has a fake as well, so tests can
  // also check that the service not selected received nothing.
  void ConfigureBeforeStart() override {
    config::Conf.Jobmatchplatform = "dify";
    config::Conf.Difyurl = dify_.url();
    config::Conf.Cozeurl = coze_.base_url();
  }
  void SetUp() override {
    ApiTest::SetUp();
    StoreProfile(kProfile);
  }

  // Posts the posting with analysis asked for; returns the stored row's id.
  int64_t Intake(const JobInfo& j) {
    controllers::RequestParams p;
    // Assigns only the JobInfo part of the parameters; the analysis flag is a member of the
    // derived type and is set separately.
    static_cast<JobInfo&>(p) = j;
    p.NeedAiAnalysis = true;
    json::Value body = json::Parse(json::ToJson(p)).value;
    std::erase_if(body.as_object(), [](const auto& m) {  // the database stamps the times
      return m.first == "createdAt" || m.first == "updatedAt" || m.first == "autoApplyDate";
    });
    auto r = http().Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch", json::ToString(body));
    EXPECT_EQ(Code(r), 200) << r.body;
    JobInfo stored;
    // Finds the row by task and job name, taking the highest id. Postings of one task therefore
    // need different names if a test is to tell them apart.
    db().Where("task_id = ?", j.TaskId).Where("job_name = ?", j.JobName).Order("id desc").First(stored);
    return stored.Id;
  }
  int64_t Seed(JobInfo j) {
    // A time set by the test is kept. Otherwise the old date goes in, so a test can prove that
    // nothing wrote to the row by finding kOld still there.
    if (j.UpdatedAt.IsZero()) j.UpdatedAt = kOld;
    db().Create(j);
    return j.Id;
  }

  FakeDify dify_;
  FakeCoze coze_;
};

// A finished verdict for the same job name and company is copied to the new posting, with its own
// event text and without a request to the AI. The cases settle which row wins when several exist.
TEST_F(AnalysisTest, EarlierJudgedVerdictIsReusedWithoutAsking) {
  const timestamp::Time now = timestamp::Time::Now();
  const timestamp::Time same = testing_support::LocalTime("2024-03-04 05:06:07");
  // A verdict row of the job and company; the desc differs, so the posting is first seen.
  auto judged = [](std::string name, std::string verdict, bool suggest, int64_t match, timestamp::Time created,
                   bool complete = true) {
    JobInfo j = Posting(std::move(name));
    j.Desc = "旧描述";
    j.AiComplete = complete;
    j.Suggest = suggest;
    j.SuggestDesc = std::move(verdict);
    j.SuggestMatch = match;
    j.CreatedAt = created;
    return j;
  };
  struct Case {
    std::string name;
    std::vector<JobInfo> earlier;  // inserted in this order
    std::string verdict;
    bool suggest;
    int64_t match;
  };
  // In the first case the rows from 12 hours and 1 hour ago are newer but do not qualify, so the
  // one from a day ago wins over the one from two days ago. In the second, both times are equal
  // and the first inserted row, with the lower id, wins.
  const std::vector<Case> cases = {
      {"the newest judged row",
       {judged("甲岗", "早", false, 10, now.AddDays(-2)), judged("甲岗", "晚", true, 80, now.AddDays(-1)),
        // newer, but unfinished or without a verdict text
        judged("甲岗", "未完成", false, 5, now.AddSeconds(-12 * 3600), false),
        judged("甲岗", "", false, 6, now.AddSeconds(-3600))},
       "晚", true, 80},
      {"equal creation times: the lower id",
       {judged("乙岗", "先", false, 60, same), judged("乙岗", "后", true, 70, same)}, "先", false, 60},
  };
  // Opened before the first posting, so that no event can pass before the test listens.
  EventStream events(port());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    for (const auto& e : c.earlier) Seed(e);
    int64_t task = NewTask();
    JobInfo j = Posting(c.earlier[0].JobName);
    j.TaskId = task;
    int64_t id = Intake(j);
    // The count covers the whole stream, not one case: the second case waits until two such events
    // have arrived.
    events.WaitFor(kReused, i + 1);

    JobInfo row = Row(id);
    EXPECT_TRUE(row.AiComplete);
    EXPECT_EQ(row.SuggestDesc, c.verdict);
    EXPECT_EQ(row.Suggest, c.suggest);
    EXPECT_EQ(row.SuggestMatch, c.match);
    // The earlier rows share the name and company but not the description, so the posting is not
    // counted as a repeat of them.
    EXPECT_EQ(row.Frequent, 1);
    Task t = TaskRow(task);
    // A reused verdict moves the task counters just as a fresh one does. Each case has its own
    // task, so the expected value is 1 for the positive verdict and 0 for the negative one.
    EXPECT_EQ(t.SuggestNum, c.suggest ? 1 : 0);
    EXPECT_EQ(t.CurrentSuggestNum, c.suggest ? 1 : 0);
  }
  EXPECT_TRUE(dify_.requests().empty());
  // Compares complete messages, so the reuse events, which begin with the same words, do not trip
  // it.
  for (const auto& t : events.Settle()) EXPECT_NE(t, kAnalysed);
}

// Each stored row misses one condition for reuse: the first has a text but is not complete, the
// second is complete but belongs to another company. The text sent with the posting itself does
// not count either, so the AI has to be asked.
TEST_F(AnalysisTest, OwnOrUnfinishedVerdictsAreNotReused) {
  JobInfo unfinished = Posting("后端开发");
  unfinished.SuggestDesc = "未完成";
  Seed(unfinished);
  JobInfo other_company = Posting("后端开发", "别家");
  other_company.AiComplete = true;
  other_company.SuggestDesc = "别家的结论";
  Seed(other_company);

  EventStream events(port());
  JobInfo j = Posting("后端开发");
  j.TaskId = NewTask();
  j.SuggestDesc = "客户端带来的";  // its own text, but not a finished verdict
  int64_t id = Intake(j);
  events.WaitFor(kAnalysed);

  // Later checks assume that the verdict came from this one request.
  ASSERT_EQ(dify_.requests().size(), 1u);
  JobInfo row = Row(id);
  EXPECT_TRUE(row.AiComplete);
  EXPECT_EQ(row.SuggestDesc, "匹配");
  EXPECT_TRUE(row.Suggest);
  EXPECT_EQ(row.SuggestMatch, 85);
}

TEST_F(AnalysisTest, EmptyVerdictLeavesThePostingUnfinished) {
  // The verdict arrives as a string containing JSON, not as an object. It is not parsed a second
  // time, so it reads as an empty verdict.
  dify_.text_string(R"({"suggest":true,"suggestDesc":"字符串里的JSON"})");
  EventStream events(port());
  JobInfo j = Posting("后端开发");
  j.TaskId = NewTask();
  // A value from the client that the empty verdict must overwrite; the 0 expected below shows that
  // the fields were written and not just left alone.
  j.SuggestMatch = 40;
  int64_t id = Intake(j);
  // The completion event is sent for an empty verdict too, so the event alone does not mean that
  // the posting has a result.
  events.WaitFor(kAnalysed);

  JobInfo row = Row(id);
  EXPECT_FALSE(row.AiComplete);
  EXPECT_FALSE(row.Suggest);
  EXPECT_EQ(row.SuggestDesc, "");
  EXPECT_EQ(row.SuggestMatch, 0);

  // Such a posting is never reused: the next copy is sent to the AI again.
  j.TaskId = NewTask();
  Intake(j);
  events.WaitFor(kAnalysed, 2);
  EXPECT_EQ(dify_.requests().size(), 2u);
}

// Each member is read by itself: one of the wrong type falls back to false, an empty text or 0 and
// leaves the others intact.
TEST_F(AnalysisTest, VerdictMembersAreReadStrictly) {
  struct Case {
    std::string verdict;  // outputs.text as the workflow returns it
    bool suggest;
    std::string desc;
    int64_t match;
  };
  // Only a plain integer that fits 64 bits counts as a match value. Both 85.0 and 8.5e1 equal 85
  // but give 0, as do the quoted "85" and the 20-digit number. An array around the object, or
  // null, loses all three members.
  const std::vector<Case> cases = {
      {R"({"suggest":true,"suggestDesc":"好","suggestMatch":85})", true, "好", 85},
      {R"({"suggest":true,"suggestDesc":"好","suggestMatch":-3})", true, "好", -3},
      {R"({"suggest":true,"suggestDesc":"好","suggestMatch":85.0})", true, "好", 0},
      {R"({"suggest":true,"suggestDesc":"好","suggestMatch":8.5e1})", true, "好", 0},
      {R"({"suggest":true,"suggestDesc":"好","suggestMatch":"85"})", true, "好", 0},
      {R"({"suggest":true,"suggestDesc":"好","suggestMatch":99999999999999999999})", true, "好", 0},
      {R"({"suggest":"true","suggestDesc":"好","suggestMatch":85})", false, "好", 85},
      {R"({"suggest":1,"suggestDesc":["好"],"suggestMatch":85})", false, "", 85},
      {R"([{"suggest":true,"suggestDesc":"好","suggestMatch":85}])", false, "", 0},
      {"null", false, "", 0},
  };
  EventStream events(port());
  int64_t task = NewTask();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.verdict);
    dify_.text_json(c.verdict);
    // A new name for each case keeps the verdict of an earlier case from being reused, which would
    // leave the new reply unread.
    JobInfo j = Posting("岗位" + std::to_string(i));
    j.TaskId = task;
    int64_t id = Intake(j);
    events.WaitFor(kAnalysed, i + 1);
    JobInfo row = Row(id);
    EXPECT_EQ(row.Suggest, c.suggest);
    EXPECT_EQ(row.SuggestDesc, c.desc);
    EXPECT_EQ(row.SuggestMatch, c.match);
    // Completion depends on the text alone: the case with suggest false and the text "好" is
    // finished, while the one with match 85 but no usable text is not.
    EXPECT_EQ(row.AiComplete, !c.desc.empty());
  }
}

TEST_F(AnalysisTest, CozeJudgesTheJobTextWhenDifyIsNotSelected) {
  config::Conf.Jobmatchplatform = "Dify";  // only the exact lower-case word selects Dify
  // The changed setting has to be applied with this call, as the tests do after each change of the
  // platform once the server is running.
  judge::Choose(config::Conf);
  EventStream events(port());
  // The angle brackets are there to show how the message is escaped on its way to the service.
  JobInfo j = Posting("后端开发", "ACME <深圳>");
  j.TaskId = NewTask();
  j.CompanyLocation = "深圳";
  j.JobAddressDesc = "南山区";
  // An empty field keeps its labelled line in the job text, as the expected "薪资：" shows.
  j.Salary = "";
  j.Desc = "写代码\n做评审";
  int64_t id = Intake(j);
  events.WaitFor(kAnalysed);

  EXPECT_TRUE(dify_.requests().empty());
  auto created = coze_.requests_to("/v3/chat");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].header("Authorization"), "Bearer pat_abc");
  json::Value body = created[0].json();
  const json::Value* content = body.At({"additional_messages"});
  ASSERT_TRUE(content && content->is_array() && content->as_array().size() == 1u) << created[0].body;
  const std::string& message = content->as_array()[0].Find("content")->as_string();
  EXPECT_NE(message.find("\\u003c深圳\\u003e"), std::string::npos) << message;  // the message is JSON text
  // The second parse turns the escapes back into angle brackets, so the job text below is compared
  // in its plain form.
  json::Value input = json::Parse(message).value;
  ASSERT_TRUE(input.is_object()) << message;
  EXPECT_EQ(input.Find("basicInfo")->as_string(), "十年C++");
  EXPECT_EQ(input.Find("limitInfo")->as_string(), "北京");
  EXPECT_EQ(input.Find("jobInfo")->as_string(),
            "公司名称: ACME <深圳>\n公司地址：深圳\n职位地址：南山区\n职位名称：后端开发\n薪资：\n职位描述：\n写代码\n做评审");

  JobInfo row = Row(id);
  EXPECT_TRUE(row.AiComplete);
  EXPECT_TRUE(row.Suggest);
  EXPECT_EQ(row.SuggestDesc, "匹配");
  EXPECT_EQ(row.SuggestMatch, 85);
}

// Covers a failure before a service is chosen, one before a request is sent, and one on reading
// the reply. In each, the row stays as seeded, an error is logged and no event is sent.
TEST_F(AnalysisTest, FailedAnalysisIsLoggedAndLeavesTheRow) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string logged;
  };
  // The bad reply is set on the fake and nothing resets it, unlike the platform and the profile,
  // so that case comes last.
  const std::vector<Case> cases = {
      {"no profile", [this] { db().Table("json_objs").Where("key = ?", "myInfo").Delete(); }, "AI分析失败:EOF"},
      {"no coze token",
       [this] {
         config::Conf.Jobmatchplatform = "coze";
         judge::Choose(config::Conf);
         StoreProfile(R"({"basicInfo":"b"})");
       },
       "AI分析失败:请先配置coze token"},
      {"workflow reply not JSON", [this] { dify_.reply(502, "Bad Gateway"); }, "AI分析失败:解析Dify响应失败"},
  };
  EventStream events(port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case changed; otherwise the missing profile or the switch to Coze
    // would decide the outcome of the next one.
    config::Conf.Jobmatchplatform = "dify";
    judge::Choose(config::Conf);
    StoreProfile(kProfile);
    c.arrange();
    int64_t id = Seed(Posting("岗位-" + c.name));
    // The log keeps growing over the cases, so only the part added after this point is searched.
    const size_t log_before = LogText().size();

    service::AiMatchOneJobWorkItem(id);

    std::string log = LogText().substr(log_before);
    size_t at = log.find(c.logged);
    ASSERT_NE(at, std::string::npos) << log;
    // Goes back to the start of the line holding the message, to look for the level from there.
    // With no newline before it, the message is on the first line and the search starts at 0.
    size_t line = log.rfind('\n', at);
    EXPECT_NE(log.find("level=error", line == std::string::npos ? 0 : line), std::string::npos) << log;
    JobInfo row = Row(id);
    EXPECT_FALSE(row.AiComplete);
    EXPECT_EQ(row.SuggestDesc, "");
    // The seeded time is still there, so the row was not saved again, not even with equal values.
    EXPECT_EQ(row.UpdatedAt, kOld);
  }
  EXPECT_TRUE(events.Settle().empty());
  // A missing token is noticed before anything is sent to Coze.
  EXPECT_TRUE(coze_.requests().empty());
}

// By the time a work item runs, its posting may already have a verdict or may have been deleted.
// Both must end without a request, a write or an event.
TEST_F(AnalysisTest, JudgedOrMissingRowsAreLeftAlone) {
  JobInfo judged = Posting("后端开发");
  judged.AiComplete = true;
  judged.SuggestDesc = "已有结论";
  judged.SuggestMatch = 70;
  int64_t judged_id = Seed(judged);
  int64_t gone_id = Seed(Posting("前端开发"));
  db().Model<JobInfo>().Where("id = ?", gone_id).Delete();
  EventStream events(port());

  service::AiMatchOneJobWorkItem(judged_id);
  service::AiMatchOneJobWorkItem(gone_id);

  JobInfo row = Row(judged_id);
  EXPECT_EQ(row.SuggestDesc, "已有结论");
  EXPECT_EQ(row.SuggestMatch, 70);
  EXPECT_EQ(row.UpdatedAt, kOld);
  // Row() gives a record with id 0 when nothing is found; the count below confirms that the
  // deleted posting was not created again.
  EXPECT_EQ(Row(gone_id).Id, 0);
  EXPECT_EQ(db().Model<JobInfo>().Count(), 1);
  EXPECT_TRUE(dify_.requests().empty());
  EXPECT_TRUE(events.Settle().empty());
}

// The two counters work differently. SuggestNum is a running total and goes from 4 to 5.
// CurrentSuggestNum is counted afresh from the postings of the task, so the starting 3, which no
// rows back up, becomes 1.
TEST_F(AnalysisTest, SuggestVerdictRaisesAndRecountsTheTaskCounters) {
  int64_t task = NewTask({.Name = "采集", .SuggestNum = 4, .CurrentSuggestNum = 3});
  EventStream events(port());
  JobInfo first = Posting("后端开发");
  first.TaskId = task;
  int64_t first_id = Intake(first);
  events.WaitFor(kAnalysed);
  Task t = TaskRow(task);
  EXPECT_EQ(t.SuggestNum, 5);
  EXPECT_EQ(t.CurrentSuggestNum, 1);

  // The user applied meanwhile, and the next posting is screened (delivered) on arrival:
  // no current suggestion is left, and the recount of 0 is stored.
  db().Model<JobInfo>().Where("id = ?", first_id).Update("delivered", true);
  JobInfo screened = Posting("前端开发");
  screened.TaskId = task;
  screened.BossActiveTime = "本月活跃";
  int64_t screened_id = Intake(screened);
  events.WaitFor(kAnalysed, 2);
  EXPECT_TRUE(Row(screened_id).Delivered);
  // A posting screened out on arrival is still analysed. Its positive verdict raises the running
  // total from 5 to 6 but adds nothing to the current count, since it is already delivered.
  EXPECT_TRUE(Row(screened_id).Suggest);
  t = TaskRow(task);
  EXPECT_EQ(t.SuggestNum, 6);
  EXPECT_EQ(t.CurrentSuggestNum, 0);
  EXPECT_EQ(t.NewNum, 2);
}

// All postings belong to one task, so workers finishing together update the same counters. An
// update lost between reading and writing would leave a number below 12.
TEST_F(AnalysisTest, SimultaneousSuggestVerdictsAreAllCounted) {
  dify_.delay(20ms);  // keeps several workers inside the analysis at once
  int64_t task = NewTask();
  EventStream events(port());
  const size_t n = 12;
  // The postings go out one after another without waiting for their analyses, which lets these
  // overlap. Different names keep each from reusing another's verdict.
  for (size_t i = 0; i < n; ++i) {
    JobInfo j = Posting("岗位" + std::to_string(i));
    j.TaskId = task;
    Intake(j);
  }
  // The counters may be read only after all 12 events, since earlier some analyses could still be
  // running.
  events.WaitFor(kAnalysed, n);
  Task t = TaskRow(task);
  EXPECT_EQ(t.SuggestNum, static_cast<int64_t>(n));
  EXPECT_EQ(t.CurrentSuggestNum, static_cast<int64_t>(n));
  EXPECT_EQ(t.NewNum, static_cast<int64_t>(n));
  EXPECT_EQ(t.TotalNum, static_cast<int64_t>(n));
}

}  // namespace
