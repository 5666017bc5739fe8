// Intake of postings: tasks, repeats, copies of one job, screening, counters and events.
#include "support/latch.hpp"
#include <string>
#include <thread>
#include <vector>

#include "api/harness.hpp"
#include "controllers/params.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "models/company_remark.hpp"
#include "models/job_info.hpp"
#include "models/json_obj.hpp"
#include "models/task.hpp"
#include "service/ai_settings.hpp"
#include "support/fake_ai.hpp"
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
using testing_support::FakeDify;
using testing_support::HttpReply;

// Both event texts are compared whole. Without analysis a stored posting yields just the first; a
// first-seen posting that is analysed yields both.
const std::string kSaved = "保存一个职位";
const std::string kAnalysed = "AI分析完成";

// The cases post through the real HTTP route and then look at several separate effects: the reply,
// the stored rows, the task's counters, the event stream and the log. A case that asks for
// analysis must wait for its event before it reads rows or counters, because the reply does not
// show that the verdict is in.
class IntakeTest : public testing_support::ApiTest {
 protected:
  // Points the analysis at dify_, so a case can script the verdict and count the requests. dify_
  // belongs to this class and is constructed after the base part, so this hook has to run from
  // SetUp or later, not from a base constructor.
  void ConfigureBeforeStart() override {
    config::Conf.Jobmatchplatform = "dify";
    config::Conf.Difyurl = dify_.url();
  }
  // The profile is stored after the base set-up because intake fails without one, as
  // WithoutProfileNothingIsStored shows. Its exclusion list is empty, so no word in a job name can
  // mark a posting unless the case stores another profile.
  void SetUp() override {
    ApiTest::SetUp();
    StoreProfile(R"({"basicInfo":"十年C++","limitInfo":"北京","jobExclusion":[]})");
  }

  // The body the client posts: the posting's fields at the top level and the flag. The
  // timestamps are left out: the database stamps them.
  static std::string Body(const JobInfo& j, bool analyse) {
    controllers::RequestParams p;
    // RequestParams derives from JobInfo, so assigning through the base reference fills the
    // posting's fields and leaves the flag to the next line.
    static_cast<JobInfo&>(p) = j;
    p.NeedAiAnalysis = analyse;
    // Going through text and back gives a tree whose members can be dropped by key, which the
    // typed record does not allow.
    json::Value v = json::Parse(json::ToJson(p)).value;
    std::erase_if(v.as_object(), [](const auto& m) {
      return m.first == "createdAt" || m.first == "updatedAt" || m.first == "autoApplyDate";
    });
    return json::ToString(v);
  }
  HttpReply Intake(const JobInfo& j, bool analyse = false) {
    return http().Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch", Body(j, analyse));
  }
  // Ordered by id, so rows[0] is the posting stored first and rows[1] the later one; the cases
  // index the result on that basis.
  std::vector<JobInfo> Rows() { return db().Model<JobInfo>().Order("id").Find<JobInfo>(); }
  // The log lines that carry `text`.
  static std::vector<std::string> LinesWith(const std::string& log, const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      // A last line without a newline runs to the end of the log. With "a\nb" the second pass
      // takes "b" up to 3, start becomes 4 and the loop ends; with "a\n" start becomes 2 and no
      // empty line is added.
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      if (line.find(text) != std::string::npos) out.push_back(line);
      start = end + 1;
    }
    return out;
  }
  // Counts matches that do not overlap: "aa" is found once in "aaa", since the search resumes
  // behind the match. part must not be empty, or the search would resume where it stands and never
  // end.
  static size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  }

  // GoogleTest builds a new fixture for each case, so requests() holds what that case alone
  // caused.
  FakeDify dify_;
};

// The second posting differs in its description and asks for analysis, yet must neither add a row
// nor reach the AI service. The sender still gets a plain 200, so a repeat is not an error to the
// client.
TEST_F(IntakeTest, RepeatWithinATaskChangesNothing) {
  int64_t task = NewTask();
  // Opened before the first posting, so that its event cannot go by unheard.
  EventStream events(port());
  JobInfo j = Posting("后端开发");
  j.TaskId = task;

  auto first = Intake(j);
  ASSERT_EQ(Code(first), 200);
  EXPECT_EQ(Data(first).as_string(), "");
  EXPECT_EQ(events.Settle(), std::vector<std::string>{kSaved});
  // Equal counters could hide a rewrite with the same values, so UpdatedAt is compared with this
  // snapshot too.
  Task before = TaskRow(task);
  EXPECT_EQ(before.TotalNum, 1);

  j.Desc = "描述变了也算同一条";  // the repeat test looks at name, salary and company only
  auto second = Intake(j, true);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(Code(second), 200);
  EXPECT_EQ(Data(second).as_string(), "");
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(events.Settle(), std::vector<std::string>{kSaved});
  Task after = TaskRow(task);
  EXPECT_EQ(after.TotalNum, 1);
  EXPECT_EQ(after.NewNum, 0);
  EXPECT_EQ(after.UpdatedAt, before.UpdatedAt);
  EXPECT_TRUE(dify_.requests().empty());
}

// A job already stored under another task gets a row of its own, but takes the delivered flag and
// remark from the earlier row as it stands now. The client's remark loses, and so does the one
// first posted.
TEST_F(IntakeTest, SameJobUnderANewTaskIsACopyOfTheFirst) {
  int64_t first_task = NewTask();
  int64_t second_task = NewTask();
  EventStream events(port());
  JobInfo j = Posting("后端开发");
  j.TaskId = first_task;
  j.Remark = "第一次的备注";
  ASSERT_EQ(Code(Intake(j)), 200);
  // Read while there is one row, so index 0 is surely the first posting.
  int64_t first_id = Rows()[0].Id;
  // The user applied and annotated meanwhile.
  db().Model<JobInfo>().Where("id = ?", first_id).Updates({{"delivered", true}, {"remark", "已投递"}});

  j.TaskId = second_task;
  j.Remark = "客户端带来的备注";
  ASSERT_EQ(Code(Intake(j, true)), 200);
  // The copy is analysed as well, so the rows are read after that has ended.
  events.WaitFor(kAnalysed);

  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].TaskId, second_task);
  EXPECT_EQ(rows[1].Frequent, 2);
  EXPECT_TRUE(rows[1].Delivered);
  EXPECT_EQ(rows[1].Remark, "已投递");
  Task t = TaskRow(second_task);
  EXPECT_EQ(t.TotalNum, 1);
  // Stays 0 although analysis was asked for, because the job had been seen before; a first-seen
  // posting raises it.
  EXPECT_EQ(t.NewNum, 0);
  EXPECT_EQ(LinesWith(LogText(), "已存在职位：后端开发").size(), 1u);
}

// Salary is part of the repeat test, so 20-30K is stored beside 10-20K. It is still the same job
// for Frequent, which goes from 1 to 2.
TEST_F(IntakeTest, SameJobWithAnotherSalaryInTheSameTaskCountsAgain) {
  int64_t task = NewTask();
  JobInfo j = Posting("后端开发", "ACME", "10-20K");
  j.TaskId = task;
  ASSERT_EQ(Code(Intake(j)), 200);
  j.Salary = "20-30K";
  ASSERT_EQ(Code(Intake(j)), 200);

  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Frequent, 1);
  EXPECT_EQ(rows[1].Frequent, 2);
  EXPECT_EQ(rows[1].Salary, "20-30K");
  EXPECT_EQ(TaskRow(task).TotalNum, 2);
}

TEST_F(IntakeTest, PostingsWithoutTaskJoinTodaysTask) {
  // An older task, and one named after another day, are not today's.
  NewTask({.Name = "2020-01-01"});
  // The first posting creates the day's task and the second finds it, which makes two tasks with
  // the older one.
  ASSERT_EQ(Code(Intake(Posting("后端开发"))), 200);
  ASSERT_EQ(Code(Intake(Posting("前端开发"))), 200);

  auto today = db().Where("name = ?", timestamp::Time::Now().DateText()).Find<Task>();
  ASSERT_EQ(today.size(), 1u);
  EXPECT_EQ(db().Model<Task>().Count(), 2);
  for (const auto& row : Rows()) EXPECT_EQ(row.TaskId, today[0].Id);
  EXPECT_EQ(today[0].TotalNum, 2);
}

TEST_F(IntakeTest, ScreeningRulesMarkAndLog) {
  struct Remark {
    std::string company;
    bool visible;
    bool block;
    std::string remark;
  };
  // The posting and its surroundings come first, then what must be stored and logged. A posting
  // that is screened out is kept with Delivered set, so delivered here is the mark of a block.
  struct Case {
    std::string name;
    std::vector<Remark> remarks;
    // Raw JSON, spliced unquoted into the profile, so it can be a list or null. An empty word in
    // the list matches nothing, and each word that does match logs its own entry: 外包 and 驻场 give
    // two, 测试 none.
    std::string exclusions;  // the profile's jobExclusion
    JobInfo posting;
    bool delivered;
    std::string remark;
    std::vector<std::string> errors;  // screening entries, in any order
  };
  // The default activity text has none of 年, 月 and 周, so it triggers no rule by itself.
  auto posting = [](std::string job, std::string boss, std::string active = "刚刚活跃", std::string remark = "") {
    JobInfo j = Posting(std::move(job), std::move(boss));
    j.BossActiveTime = std::move(active);
    j.Remark = std::move(remark);
    return j;
  };
  // No two cases share both job name and company. Rows stay in the table from case to case, so a
  // shared pair would become a copy and inherit the delivered flag and remark of the earlier row.
  const std::vector<Case> cases = {
      {"blacklisted company", {{"黑名单公司", true, true, "外包"}}, "[]", posting("开发1", "黑名单公司"), true,
       "外包", {"屏蔽职位：黑名单公司原因：公司在黑名单中"}},
      {"hidden remark", {{"隐藏公司", false, true, "外包"}}, "[]", posting("开发2", "隐藏公司"), false, "", {}},
      {"remark added", {{"备注公司", true, false, "加班多"}}, "[]", posting("开发3", "备注公司"), false, "加班多", {}},
      {"remark joined", {{"备注公司", true, false, "加班多"}}, "[]", posting("开发4", "备注公司", "刚刚活跃", "P"),
       false, "P，加班多", {}},
      {"remark contained", {{"备注公司", true, false, "加班多"}}, "[]",
       posting("开发5", "备注公司", "刚刚活跃", "已知加班多啊"), false, "已知加班多啊", {}},
      // Names compare byte for byte; every matching record applies.
      {"every matching remark applies",
       {{"双备注公司", true, false, "甲"}, {"其他公司", true, true, "乙"}, {"双备注公司 ", true, true, "丙"},
        {"双备注公司", true, true, "丁"}},
       "[]", posting("开发6", "双备注公司"), true, "甲，丁", {"屏蔽职位：双备注公司原因：公司在黑名单中"}},
      {"active this week", {}, "[]", posting("开发7", "活跃公司", "本周活跃"), true, "",
       {"屏蔽职位：本周活跃原因：职位活跃时间包含年、月、周"}},
      {"active months ago", {}, "[]", posting("开发8", "活跃公司", "3月内活跃"), true, "",
       {"屏蔽职位：3月内活跃原因：职位活跃时间包含年、月、周"}},
      {"active years ago", {}, "[]", posting("开发9", "活跃公司", "半年前活跃"), true, "",
       {"屏蔽职位：半年前活跃原因：职位活跃时间包含年、月、周"}},
      {"active today", {}, "[]", posting("开发10", "活跃公司", "今日活跃"), false, "", {}},
      {"anonymous company", {}, "[]", posting("开发11", "某科技公司"), true, "",
       {"屏蔽职位：某科技公司原因：职位名包含某"}},
      {"two exclusion words", {}, R"(["", "外包", "驻场", "测试"])", posting("外包驻场开发", "正常公司"), true, "",
       {"屏蔽职位：外包原因：职位名包含 外包", "屏蔽职位：驻场原因：职位名包含 驻场"}},
      {"no exclusion list", {}, "null", posting("外包开发", "正常公司"), false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Company names such as 备注公司 recur, so the remarks of the case before must go.
    db().Exec("DELETE FROM company_remarks", {});
    for (const auto& r : c.remarks) {
      models::CompanyRemark row;
      row.CompanyName = r.company;
      row.Visible = r.visible;
      row.Block = r.block;
      row.Remark = r.remark;
      db().Create(row);
    }
    StoreProfile(R"({"basicInfo":"b","limitInfo":"l","jobExclusion":)" + c.exclusions + "}");
    // The log grows across the cases; only what is written after this point belongs to the current
    // one.
    const size_t log_before = LogText().size();
    JobInfo j = c.posting;
    j.TaskId = NewTask();

    auto r = Intake(j);
    ASSERT_EQ(Code(r), 200);
    auto stored = db().Where("task_id = ?", j.TaskId).Find<JobInfo>();
    ASSERT_EQ(stored.size(), 1u);  // screening marks, it never drops
    EXPECT_EQ(stored[0].Delivered, c.delivered);
    EXPECT_EQ(stored[0].Remark, c.remark);
    std::string log = LogText().substr(log_before);
    // The count rules out extra entries, and the loop below then finds each expected one, so the
    // order of entries does not matter.
    EXPECT_EQ(Occurrences(log, "屏蔽职位："), c.errors.size()) << log;
    for (const auto& e : c.errors) {
      auto lines = LinesWith(log, e);
      ASSERT_EQ(lines.size(), 1u) << e << "\n" << log;
      EXPECT_NE(lines[0].find("level=error"), std::string::npos) << lines[0];
    }
  }
}

TEST_F(IntakeTest, AnalysedFirstSeenPostingRaisesNewNumAndGetsItsVerdict) {
  // Scripted before the posting is sent, since the analysis may start as soon as the intake is
  // accepted.
  dify_.text_json(R"({"suggest":true,"suggestDesc":"很匹配","suggestMatch":90})");
  int64_t task = NewTask({.Name = "采集", .NewNum = 2});
  EventStream events(port());
  JobInfo j = Posting("后端开发");
  j.TaskId = task;

  auto r = Intake(j, true);
  ASSERT_EQ(Code(r), 200);
  EXPECT_EQ(Data(r).as_string(), "");
  auto texts = events.WaitFor(kAnalysed);
  // Waiting for both texts keeps the case independent of the order they arrive in; the second
  // result must hold the two of them.
  texts = events.WaitFor(kSaved);
  EXPECT_EQ(texts.size(), 2u);

  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Frequent, 1);
  EXPECT_TRUE(rows[0].AiComplete);
  EXPECT_TRUE(rows[0].Suggest);
  EXPECT_EQ(rows[0].SuggestDesc, "很匹配");
  EXPECT_EQ(rows[0].SuggestMatch, 90);
  Task t = TaskRow(task);
  EXPECT_EQ(t.TotalNum, 1);
  // Raised by one from the 2 the task started with.
  EXPECT_EQ(t.NewNum, 3);
  EXPECT_EQ(t.SuggestNum, 1);
  EXPECT_EQ(t.CurrentSuggestNum, 1);
  EXPECT_EQ(dify_.requests().size(), 1u);
}

TEST_F(IntakeTest, PostingWithoutAnalysisIsStoredCountedAndAnnounced) {
  // Counters as they stand before: a stale total, and new postings of earlier intakes.
  int64_t task = NewTask({.Name = "采集", .TotalNum = 7, .NewNum = 3});
  EventStream events(port());
  JobInfo j = Posting("后端开发");
  j.TaskId = task;
  j.Suggest = true;  // counts only when analysis is asked for

  ASSERT_EQ(Code(Intake(j)), 200);
  EXPECT_EQ(events.Settle(), std::vector<std::string>{kSaved});
  Task t = TaskRow(task);
  // The stale 7 gives way to 1, the number of rows under the task: the total is counted afresh,
  // where adding one would give 8.
  EXPECT_EQ(t.TotalNum, 1);
  // The posting is first seen, but without analysis it does not count as new.
  EXPECT_EQ(t.NewNum, 3);
  EXPECT_EQ(t.SuggestNum, 0);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].AiComplete);
  EXPECT_TRUE(dify_.requests().empty());
}

TEST_F(IntakeTest, WithoutProfileNothingIsStored) {
  // Removes the profile that SetUp stored.
  db().Table("json_objs").Where("key = ?", "myInfo").Delete();
  int64_t task = NewTask();
  EventStream events(port());
  JobInfo j = Posting("后端开发");
  j.TaskId = task;

  auto r = Intake(j, true);
  EXPECT_EQ(Code(r), 500);
  EXPECT_EQ(Msg(r), "EOF");
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(events.Settle().empty());
  EXPECT_EQ(TaskRow(task).TotalNum, 0);
  // The lock is released on the way out: the next posting goes through once a profile exists.
  StoreProfile(R"({"jobExclusion":[]})");
  // The same posting is no repeat now, because the failed attempt left no row. Without analysis
  // the profile needs neither basicInfo nor limitInfo.
  EXPECT_EQ(Code(Intake(j)), 200);
  EXPECT_EQ(Rows().size(), 1u);
}

// Two kinds of refusal: a body that cannot be bound gives HTTP 400, while a well-formed one with
// an empty or absent job name gives HTTP 200. The code inside the reply is 500 for both.
TEST_F(IntakeTest, RefusedBodiesStoreNothing) {
  struct Case {
    std::string body;
    int status;
    std::string msg;  // for binding failures: the start of it
  };
  const std::vector<Case> cases = {
      {R"({"jobName":"后端","frequent":"many"})", 400, "参数解析失败: "},
      {R"({"jobName":"后端","needAiAnalysis":"yes"})", 400, "参数解析失败: "},
      {R"({"jobName":"后端")", 400, "参数解析失败: "},
      {R"({"jobName":"","bossName":"ACME"})", 200, "参数错误"},
      {R"({"bossName":"ACME","needAiAnalysis":true})", 200, "参数错误"},
  };
  EventStream events(port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = http().Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Code(r), 500);
    if (c.status == 400) {
      // rfind with position 0 can match at the very start alone, so this is a prefix test.
      EXPECT_EQ(Msg(r).rfind(c.msg, 0), 0u) << Msg(r);
      EXPECT_GT(Msg(r).size(), c.msg.size());  // the binding error follows
    } else {
      EXPECT_EQ(Msg(r), c.msg);
    }
    EXPECT_TRUE(Data(r).is_null());
  }
  EXPECT_TRUE(Rows().empty());
  // The bodies name no task, so this also shows that today's task is not created for a refused
  // posting.
  EXPECT_EQ(db().Model<Task>().Count(), 0);
  EXPECT_TRUE(events.Settle().empty());
}

// If looking for a repeat and storing the row were not one guarded step, several clients could
// find nothing and each store a row. The 49 that come late are answered as repeats, with 200.
TEST_F(IntakeTest, IdenticalPostingsAtOnceLeaveOneRow) {
  int64_t task = NewTask();
  JobInfo j = Posting("后端开发");
  j.TaskId = task;
  const std::string body = Body(j, false);
  // Sized before the threads start and never resized, so each thread writes its own element
  // without a lock; join makes the values visible to this thread.
  std::vector<int64_t> codes(50);
  // Must equal the number of threads: with a higher count none of them would be released.
  testing_support::Latch connected(static_cast<std::ptrdiff_t>(codes.size()));
  std::vector<std::thread> clients;
  for (size_t i = 0; i < codes.size(); ++i)
    clients.emplace_back([&, i] {
      // One client per thread gives each posting its own connection.
      testing_support::HttpClient own(port());
      own.Get("/api/task/getById?id=1");  // connect first
      connected.arrive_and_wait();        // then every posting leaves together
      codes[i] = Code(own.Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch", body));
    });
  for (auto& t : clients) t.join();
  for (auto c : codes) EXPECT_EQ(c, 200);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Frequent, 1);
  EXPECT_EQ(TaskRow(task).TotalNum, 1);
}

}  // namespace
