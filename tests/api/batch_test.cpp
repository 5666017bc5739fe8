// Batch analysis of chosen postings or of a task's undelivered ones: the request, the
// background runs and the progress events.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/harness.hpp"
#include "json/parse.hpp"
#include "judge/judge.hpp"
#include "models/job_info.hpp"
#include "models/json_obj.hpp"
#include "models/task.hpp"
#include "service/ai_settings.hpp"
#include "support/fake_ai.hpp"
#include "support/local_time.hpp"
#include "support/sse_reader.hpp"

namespace {

using namespace std::chrono_literals;
using models::JobInfo;
using testing_support::EventStream;
using testing_support::FakeCoze;
using testing_support::FakeOpenAI;

// Start of the text of a progress event. ReadProgress and CountProgress accept a text only when it
// begins with this, and the tests append counts such as "1/1，失败数量：0" to build the whole expected
// text.
const std::string kProgress = "ai完成一条数据的分析，进度：";
const std::string kProfile = R"({"basicInfo":"十年C++","limitInfo":"北京","cozeToken":"pat_abc"})";
// Raw JSON, not a quoted string: ScriptedDify pastes it into its reply as an object, so the
// service reads suggest, suggestDesc and suggestMatch from it. The tests recognise a fresh verdict
// in a row by "匹配".
const std::string kVerdict = R"({"suggest":true,"suggestDesc":"匹配","suggestMatch":85})";
// An updated_at no analysis could have written.
const timestamp::Time kOld = testing_support::LocalTime("2020-01-01 08:00:00");

// A Dify workflow that answers each run by the job text it carries, and can hold runs
// until the test lets them go.
class ScriptedDify : public testing_support::FakeServer {
 public:
  ScriptedDify() { start(); }
  // The gate opens before the server stops, because a run still waiting in answer would otherwise
  // never finish. Stopping here, not later, matters too: answer uses members of this class, which
  // are gone once this destructor has ended.
  ~ScriptedDify() override {
    Release();
    stop();
  }
  std::string url() const { return base_url() + "/v1/workflows/run"; }

  // outputs.text (raw JSON) for a job text.
  void Script(std::function<std::string(const std::string&)> f) {
    std::lock_guard<std::mutex> lock(mu_);
    script_ = std::move(f);
  }
  // Runs that arrive from now on wait inside the workflow until Release.
  void Hold() {
    std::lock_guard<std::mutex> lock(gate_mu_);
    held_ = true;
  }
  void Release() {
    {
      // The inner block gives up the mutex before notify_all, so woken runs can take it at once.
      // All waiters are woken because several runs may be held at the same time.
      std::lock_guard<std::mutex> lock(gate_mu_);
      held_ = false;
    }
    gate_.notify_all();
  }
  // Runs that have arrived, held ones included (readable while runs are held).
  int Arrived() const { return arrived_; }

 private:
  // Serves one workflow run in three steps: count it, wait at the gate, then let the script turn
  // the job text into the verdict that goes into a succeeded reply.
  Reply answer(const testing_support::SeenRequest& r) override {
    // Counted before the gate, so a test can see that a run has reached the workflow while it is
    // still held there.
    ++arrived_;
    {
      std::unique_lock<std::mutex> lock(gate_mu_);
      // The predicate lets a run pass straight through when nothing is held, and sends it back to
      // waiting after a wakeup that did not come with held_ cleared.
      gate_.wait(lock, [this] { return !held_; });
    }
    const json::Value body = r.json();
    // The pointer leads into body, so body has to stay alive until the text has been copied out. A
    // missing or non-string jobInfo reaches the script as an empty string.
    const json::Value* text = body.At({"inputs", "jobInfo"});
    std::string out = script_(text && text->is_string() ? text->as_string() : "");
    // The script's result goes in without added quotes. An object stays an object; a script that
    // wants a JSON string must bring its own quotes, as the one for 空岗位 does.
    return {200, R"({"workflow_run_id":"r1","data":{"status":"succeeded","outputs":{"text":)" + out + "}}}"};
  }

  std::function<std::string(const std::string&)> script_ = [](const std::string&) { return kVerdict; };
  std::mutex gate_mu_;  // guards held_
  std::condition_variable gate_;
  bool held_ = false;
  // Atomic because the test thread polls it while runs are being answered, without taking
  // gate_mu_.
  std::atomic<int> arrived_{0};
};

// The -1 values survive when ReadProgress gets a text of another shape, so they can't be mistaken
// for real counts, which start at 0.
struct Progress {
  int64_t done = -1, total = -1, failed = -1;
};
// Reads "ai完成一条数据的分析，进度：<done>/<total>，失败数量：<failed>".
Progress ReadProgress(const std::string& text) {
  Progress p;
  const std::string sep = "，失败数量：";
  size_t slash = text.find('/');
  size_t comma = text.find(sep);
  // rfind with position 0 looks only at the start of the text, so this is a prefix test. Without
  // the slash or the separator the defaults are returned before any number is parsed.
  if (text.rfind(kProgress, 0) != 0 || slash == std::string::npos || comma == std::string::npos) return p;
  // For "ai完成一条数据的分析，进度：3/5，失败数量：1" the part between prefix and slash gives done 3, the part up to
  // the separator gives total 5, and the rest gives failed 1. Sizes and positions are both in
  // bytes, so the Chinese text needs no special care.
  p.done = std::stoll(text.substr(kProgress.size(), slash - kProgress.size()));
  p.total = std::stoll(text.substr(slash + 1, comma - slash - 1));
  p.failed = std::stoll(text.substr(comma + sep.size()));
  return p;
}

// Fixture that judges through the scripted Dify workflow unless a test picks another platform.
// Such a test has to call judge::Choose after changing the configuration. The fakes are members,
// so they exist, and have addresses, before SetUp runs.
class BatchTest : public testing_support::ApiTest {
 protected:
  void ConfigureBeforeStart() override {
    config::Conf.Jobmatchplatform = "dify";
    config::Conf.Difyurl = dify_.url();
    config::Conf.Cozeurl = coze_.base_url();
  }
  void SetUp() override {
    ApiTest::SetUp();
    StoreProfile(kProfile);
  }

  // Stores one posting and returns the id that Create filled in. Each row gets kOld as its update
  // time, so a test that later finds kOld still there knows that the analysis did not write to the
  // row.
  int64_t Seed(std::string name, bool complete = false, std::string verdict = "", int64_t task = 1,
               bool delivered = false) {
    JobInfo j;
    j.TaskId = task;
    j.JobName = std::move(name);
    j.BossName = "ACME";
    j.Salary = "10-20K";
    j.Desc = "负责后端服务";
    j.AiComplete = complete;
    j.SuggestDesc = std::move(verdict);
    j.Delivered = delivered;
    j.UpdatedAt = kOld;
    db().Create(j);
    return j.Id;
  }
  testing_support::HttpReply Batch(const std::string& body) {
    return http().Post("/api/jobInfo/batchAiMatchJob", body);
  }
  static std::string Ids(const std::vector<int64_t>& ids, bool force = false) {
    std::string out = R"({"ids":[)";
    // The comma goes before each id but the first: ids 3 and 4 without force give
    // {"ids":[3,4],"forceMatch":false}. An empty list gives an empty array.
    for (size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
    return out + "],\"forceMatch\":" + (force ? "true" : "false") + "}";
  }
  // The job texts the workflow was asked about.
  std::vector<std::string> AskedTexts() {
    std::vector<std::string> out;
    for (const auto& r : dify_.requests()) {
      const json::Value body = r.json();
      const json::Value* t = body.At({"inputs", "jobInfo"});
      out.push_back(t && t->is_string() ? t->as_string() : "");
    }
    return out;
  }
  static size_t CountProgress(const std::vector<std::string>& texts) {
    return std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind(kProgress, 0) == 0; });
  }

  ScriptedDify dify_;
  FakeCoze coze_;
};

// Requests with no usable ids are answered with HTTP 200, and those with a wrong type or broken
// JSON with 400, yet the reply's own code is 500 in both. None may cause an event, touch the row
// or reach the workflow.
TEST_F(BatchTest, RefusedRequestsStartNothing) {
  int64_t id = Seed("后端开发");
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string msg;
  };
  const std::vector<Case> cases = {
      {"batchAiMatchJob", R"({"ids":[],"forceMatch":true})", 200, "请至少选择一个职位"},
      {"batchAiMatchJob", R"({"ids":null})", 200, "请至少选择一个职位"},
      {"batchAiMatchJob", R"({"forceMatch":true})", 200, "请至少选择一个职位"},
      {"batchAiMatchJob", R"({"ids":"1"})", 400, "参数错误"},
      {"batchAiMatchJob", R"({"ids":[1],"forceMatch":"yes"})", 400, "参数错误"},
      {"batchAiMatchJobByTaskId", R"({"taskId":"1"})", 400, "参数错误"},
      {"batchAiMatchJobByTaskId", R"({"taskId":)", 400, "参数错误"},
  };
  // The stream is opened before the first request, so that an event sent by mistake would be seen.
  EventStream events(port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto r = http().Post("/api/jobInfo/" + c.path, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Code(r), 500);
    EXPECT_EQ(Msg(r), c.msg);
    EXPECT_TRUE(Data(r).is_null());
  }
  EXPECT_TRUE(events.Settle().empty());
  EXPECT_EQ(Row(id).UpdatedAt, kOld);
  EXPECT_EQ(dify_.Arrived(), 0);
}

TEST_F(BatchTest, DifyAddressIsNeededOnlyWhenDifyJudges) {
  int64_t id = Seed("后端开发");
  // Cleared after the service has started: the refusal below shows that the address is looked up
  // for each request and not just at startup.
  config::Conf.Difyurl = "";
  EventStream events(port());

  auto refused = Batch(Ids({id}));
  EXPECT_EQ(Code(refused), 500);
  EXPECT_EQ(Msg(refused), "请先配置difyurl");
  EXPECT_TRUE(events.Settle().empty());

  config::Conf.Jobmatchplatform = "coze";
  // The platform in the configuration takes effect through this call. The Dify address is still
  // empty here, so the accepted batch proves that Coze does not need it.
  judge::Choose(config::Conf);
  auto accepted = Batch(Ids({id}));
  EXPECT_EQ(Code(accepted), 200);
  EXPECT_EQ(Data(accepted).as_string(), "");
  EXPECT_EQ(events.WaitForPrefix(kProgress, 1), std::vector<std::string>{kProgress + "1/1，失败数量：0"});
  EXPECT_EQ(coze_.requests_to("/v3/chat").size(), 1u);
  EXPECT_EQ(Row(id).SuggestDesc, "匹配");
  EXPECT_TRUE(Row(id).AiComplete);
}

TEST_F(BatchTest, OnlyFoundRowsCountAndJudgedOnesAreSkipped) {
  int64_t judged = Seed("后端开发", true, "已有结论");
  EventStream events(port());

  // Three ids lead to a total of 1: 424242 has no row, and the repeated id counts once. The
  // remaining job already has a verdict, so it is skipped but still counts as done, without a
  // failure.
  auto r = Batch(Ids({judged, 424242, judged}));
  ASSERT_EQ(Code(r), 200);
  EXPECT_EQ(events.WaitForPrefix(kProgress, 1), std::vector<std::string>{kProgress + "1/1，失败数量：0"});
  EXPECT_EQ(CountProgress(events.Settle()), 1u);
  EXPECT_EQ(dify_.Arrived(), 0);
  JobInfo row = Row(judged);
  EXPECT_EQ(row.SuggestDesc, "已有结论");
  EXPECT_EQ(row.UpdatedAt, kOld);
}

TEST_F(BatchTest, ForceDecidesBetweenEarlierVerdictsAndAskingAgain) {
  struct Case {
    std::string name;
    bool complete;        // of the chosen job, whose own verdict text is "自己的"
    bool force;
    int asked;            // runs of the workflow
    std::string verdict;  // stored afterwards
  };
  const std::vector<Case> cases = {
      {"judged, forced", true, true, 1, "匹配"},
      // A cleared job takes back its own verdict when it is the newest of its name.
      {"cleared, not forced", false, false, 0, "自己的"},
      {"cleared, forced", false, true, 1, "匹配"},
  };
  EventStream events(port());
  int asked = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each case has its own job name, so a verdict stored by one case can't be found as an earlier
    // verdict by the next.
    std::string name = "岗位" + std::to_string(i);
    int64_t earlier = Seed(name, true, "更早的");
    // Moves the earlier row a day back, which makes the chosen job clearly the newest of its name.
    // The unforced case depends on this: it expects 自己的 and not 更早的.
    db().Exec("UPDATE job_infos SET created_at = ? WHERE id = ?", {timestamp::Time::Now().AddDays(-1).DbText(), earlier});
    int64_t id = Seed(name, c.complete, "自己的");
    ASSERT_EQ(Code(Batch(Ids({id}, c.force))), 200);
    auto texts = events.WaitForPrefix(kProgress, i + 1);
    ASSERT_EQ(texts.size(), i + 1);
    EXPECT_EQ(texts.back(), kProgress + "1/1，失败数量：0");
    // Arrived counts over the whole test, so the expected runs are added up as well: 1 after the
    // first case, still 1 after the second, 2 after the third.
    asked += c.asked;
    EXPECT_EQ(dify_.Arrived(), asked);
    JobInfo row = Row(id);
    EXPECT_TRUE(row.AiComplete);
    EXPECT_EQ(row.SuggestDesc, c.verdict);
  }
}

TEST_F(BatchTest, ProgressCountsEveryJobAndEmptyVerdictsAsFailures) {
  // For 空岗位 the workflow succeeds but returns a JSON string where an object is expected. That
  // leaves no verdict, which has to count as a failure and keep the job incomplete.
  dify_.Script([](const std::string& text) {
    return text.find("空岗位") != std::string::npos ? std::string(R"("不是对象")") : kVerdict;
  });
  std::vector<int64_t> ids;
  for (const char* name : {"岗位1", "岗位2", "空岗位", "岗位4", "岗位5"}) ids.push_back(Seed(name));
  EventStream events(port());

  ASSERT_EQ(Code(Batch(Ids(ids))), 200);
  auto texts = events.WaitForPrefix(kProgress, 5);
  ASSERT_EQ(texts.size(), 5u);
  // Texts come in order of completion; each carries the counts after its own job.
  std::vector<Progress> seen;
  for (const auto& t : texts) seen.push_back(ReadProgress(t));
  // Events may arrive out of order, so they are sorted by done before the run 1 to 5 is checked.
  // When the failing job finishes is not fixed either: failed may be 0 or 1 at each step, but must
  // not fall as done grows.
  std::sort(seen.begin(), seen.end(), [](const Progress& a, const Progress& b) { return a.done < b.done; });
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].done, static_cast<int64_t>(i + 1));
    EXPECT_EQ(seen[i].total, 5);
    EXPECT_TRUE(seen[i].failed == 0 || seen[i].failed == 1) << texts[i];
    if (i > 0) {
      EXPECT_GE(seen[i].failed, seen[i - 1].failed);
    }
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), kProgress + "5/5，失败数量：1"), texts.end());
  for (int64_t id : ids) EXPECT_EQ(Row(id).AiComplete, Row(id).JobName != "空岗位") << Row(id).JobName;
}

TEST_F(BatchTest, JobWhoseAnalysisThrowsCountsAsFinishedAndFailed) {
  int64_t judged = Seed("已判岗位", true, "已有结论");
  int64_t first = Seed("岗位1");
  int64_t second = Seed("岗位2");
  // Removes the profile that SetUp stored. The two jobs without a verdict then fail before the
  // workflow is asked, while the judged one is skipped and needs no profile; hence 3 done and 2
  // failed.
  db().Table("json_objs").Where("key = ?", "myInfo").Delete();
  const size_t log_before = LogText().size();
  EventStream events(port());

  ASSERT_EQ(Code(Batch(Ids({judged, first, second}))), 200);
  auto texts = events.WaitForPrefix(kProgress, 3);
  EXPECT_NE(std::find(texts.begin(), texts.end(), kProgress + "3/3，失败数量：2"), texts.end());
  std::string log = LogText().substr(log_before);
  size_t failures = 0;
  for (size_t at = log.find("AI分析失败:EOF"); at != std::string::npos; at = log.find("AI分析失败:EOF", at + 1)) {
    // Goes back to the start of the line that holds the failure and looks for the error level from
    // there. When no line feed comes before it, the search starts at the beginning of the cut log.
    size_t line = log.rfind('\n', at);
    EXPECT_NE(log.find("level=error", line == std::string::npos ? 0 : line), std::string::npos);
    ++failures;
  }
  EXPECT_EQ(failures, 2u) << log;
  EXPECT_FALSE(Row(first).AiComplete);
  EXPECT_EQ(Row(first).UpdatedAt, kOld);
  EXPECT_EQ(dify_.Arrived(), 0);
}

TEST_F(BatchTest, BatchJobTextIndentsEveryLayoutLine) {
  JobInfo j;
  j.JobName = "后端开发";
  j.BossName = "ACME";
  j.CompanyLocation = "深圳";
  j.JobAddressDesc = "南山区";
  // The line feed inside the description must arrive without tabs after it; just the breaks
  // between the layout's own lines are indented. Salary is left unset and must still appear as an
  // empty 薪资 line.
  j.Desc = "做后端\n写接口";
  db().Create(j);
  EventStream events(port());

  ASSERT_EQ(Code(Batch(Ids({j.Id}))), 200);
  events.WaitForPrefix(kProgress, 1);
  auto runs = dify_.requests();
  ASSERT_EQ(runs.size(), 1u);
  const std::string tabs(8, '\t');
  // Copies the inputs out, because the parsed body is a temporary that is gone at the end of this
  // statement.
  json::Value inputs = *runs[0].json().At({"inputs"});
  EXPECT_EQ(inputs.Find("jobInfo")->as_string(), "公司名称: ACME\n" + tabs + "公司地址：深圳\n" + tabs +
                                                      "职位地址：南山区\n" + tabs + "职位名称：后端开发\n" + tabs +
                                                      "薪资：\n" + tabs + "职位描述：\n" + tabs + "做后端\n写接口");
  EXPECT_EQ(inputs.Find("basicInfo")->as_string(), "十年C++");
  EXPECT_EQ(inputs.Find("limitInfo")->as_string(), "北京");
}

// Task 7 has two open jobs and a delivered one, task 8 has one open job and task 9 has nothing but
// a delivered one. Asking for task 7 must therefore give a total of 2 and leave the other rows
// alone.
TEST_F(BatchTest, ByTaskTakesTheTasksUndeliveredJobs) {
  Seed("待分析1", false, "", 7);
  Seed("待分析2", false, "", 7);
  int64_t delivered = Seed("已投递", false, "", 7, true);
  int64_t other = Seed("别的任务", false, "", 8);
  Seed("全部已投递", false, "", 9, true);
  EventStream events(port());

  auto r = http().Post("/api/jobInfo/batchAiMatchJobByTaskId", R"({"taskId":7})");
  ASSERT_EQ(Code(r), 200);
  EXPECT_EQ(Data(r).as_string(), "");
  auto texts = events.WaitForPrefix(kProgress, 2);
  for (const auto& t : texts) EXPECT_EQ(ReadProgress(t).total, 2) << t;
  auto asked = AskedTexts();
  ASSERT_EQ(asked.size(), 2u);
  // The runs may reach the workflow in either order. Both texts are the same up to the job name,
  // so sorting puts 待分析1 first.
  std::sort(asked.begin(), asked.end());
  EXPECT_NE(asked[0].find("待分析1"), std::string::npos);
  EXPECT_NE(asked[1].find("待分析2"), std::string::npos);
  EXPECT_EQ(Row(delivered).UpdatedAt, kOld);
  EXPECT_EQ(Row(other).UpdatedAt, kOld);

  // A task without undelivered jobs, and one that does not exist: success, and no progress.
  for (const char* body : {R"({"taskId":9})", R"({"taskId":424242})", "{}"}) {
    auto none = http().Post("/api/jobInfo/batchAiMatchJobByTaskId", body);
    EXPECT_EQ(Code(none), 200) << body;
  }
  EXPECT_EQ(CountProgress(events.Settle()), 2u);
  EXPECT_EQ(dify_.Arrived(), 2);
}

TEST_F(BatchTest, ReplyComesBeforeTheAnalysis) {
  int64_t id = Seed("后端开发");
  EventStream events(port());
  dify_.Hold();

  // Sent from another thread, so that a reply which waits for the held run shows up as a timeout
  // here and does not block the test itself.
  auto reply = std::async(std::launch::async, [this, id] { return Batch(Ids({id})); });
  const bool replied = reply.wait_for(5s) == std::future_status::ready;
  // A future from std::async waits for its task when destroyed. Without this release, the failing
  // assertion below would leave the test stuck on a request that can't end.
  if (!replied) dify_.Release();  // lets a request that waits for the analysis finish
  ASSERT_TRUE(replied) << "the reply waited for the analysis";
  ASSERT_EQ(Code(reply.get()), 200);
  // The run is inside the workflow while the reply is already here.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (dify_.Arrived() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(dify_.Arrived(), 1);
  EXPECT_EQ(CountProgress(events.Settle()), 0u);
  EXPECT_FALSE(Row(id).AiComplete);

  dify_.Release();
  EXPECT_EQ(events.WaitForPrefix(kProgress, 1), std::vector<std::string>{kProgress + "1/1，失败数量：0"});
  EXPECT_TRUE(Row(id).AiComplete);
}

TEST_F(BatchTest, ThroughTheOpenAiCompatibleServiceAnUnreadableVerdictCountsAsFailed) {
  FakeOpenAI ai;
  config::Conf.Jobmatchplatform = "openai";
  judge::Choose(config::Conf);
  config::Conf.Openaiurl = ai.url();
  config::Conf.Openaimodel = "qwen2.5:7b";
  config::Conf.Difyurl = "";  // only a Dify user needs it
  // Each posting's verdict names it; the one about 前端 is never readable.
  ai.by_question([](const std::string& question) {
    const std::string job = json::Parse(question).value.Find("jobInfo")->as_string();
    // Looks for the name right after its label, so that the same word elsewhere in the job text
    // does not decide which verdict is given.
    auto named = [&](const std::string& name) { return job.find("职位名称：" + name) != std::string::npos; };
    if (named("前端")) return FakeOpenAI::Completion("前端不合适");
    const std::string name = named("后端") ? "后端" : "测试";
    return FakeOpenAI::Completion(R"({"suggest":true,"suggestDesc":")" + name + R"(","suggestMatch":70})");
  });
  const int64_t back = Seed("后端"), front = Seed("前端"), test = Seed("测试");
  EventStream events(port());
  ASSERT_EQ(Code(Batch(Ids({back, front, test}))), 200);
  // Waiting for all three events also keeps the local fake service alive until each job has been
  // finished.
  auto texts = events.WaitForPrefix(kProgress, 3);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts.back(), kProgress + "3/3，失败数量：1");

  for (auto [id, desc] : {std::pair{back, "后端"}, {test, "测试"}}) {
    JobInfo row = Row(id);
    EXPECT_TRUE(row.AiComplete) << desc;
    EXPECT_EQ(row.SuggestDesc, desc);
    EXPECT_EQ(row.SuggestMatch, 70);
  }
  // Asked twice, never stored.
  JobInfo failed = Row(front);
  EXPECT_FALSE(failed.AiComplete);
  EXPECT_EQ(failed.SuggestDesc, "");
  EXPECT_EQ(failed.UpdatedAt, kOld);
  // One request each for 后端 and 测试, and two for 前端, whose unreadable answer is asked for once more
  // before the job is given up.
  EXPECT_EQ(ai.requests().size(), 4u);
  EXPECT_NE(LogText().find("AI分析失败:AI返回格式错误"), std::string::npos);
  // The batch's job text, eight tabs after each line feed of the layout.
  const std::string asked =
      json::Parse(ai.requests()[0].json().Find("messages")->as_array()[1].Find("content")->as_string())
          .value.Find("jobInfo")->as_string();
  EXPECT_NE(asked.find("\n\t\t\t\t\t\t\t\t公司地址："), std::string::npos) << asked;
  EXPECT_EQ(dify_.Arrived(), 0);
  EXPECT_TRUE(coze_.requests().empty());
}

}  // namespace
