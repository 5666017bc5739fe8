// Many clients at once against the shared state: the day's task, the numbering of copies,
// the suggestion counters, the profile row and company records. Sizes are fixed and
// small enough to finish in seconds; the checks are exact counts, never timings.
#include <algorithm>
#include <atomic>
#include <functional>
#include "support/latch.hpp"
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "api/harness.hpp"
#include "dto/dto.hpp"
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
using models::CompanyRemark;
using models::JobInfo;
using models::Task;
using testing_support::EventStream;
using testing_support::FakeCoze;
using testing_support::FakeDify;
using testing_support::HttpClient;
using testing_support::HttpReply;

// Storing a posting and asking for its analysis share this path; needAiAnalysis in the body tells
// the two apart.
const std::string kIntake = "/api/jobInfo/addAndUpdateFrequentAndAiMatch";

// Each test sends its requests through AllAtOnce or its own threads, then reads the rows directly
// from the database, so a lost or doubled update shows as a wrong count. The fakes are members, so
// they exist before the override below can read their addresses.
class StressTest : public testing_support::ApiTest {
 protected:
  // Points the service at the local fakes. With dify as the platform, job analyses are counted on
  // dify_, while the company information test scripts its answers on coze_.
  void ConfigureBeforeStart() override {
    config::Conf.Jobmatchplatform = "dify";
    config::Conf.Difyurl = dify_.url();
    config::Conf.Cozeurl = coze_.base_url();
  }

  // Writes the profile row straight to the database, not through the save endpoint. The key is the
  // same one that the profile test looks up after its saves.
  void StoreProfile() {
    models::JsonObj row{.Key = "myInfo", .Data = R"({"basicInfo":"十年C++","cozeToken":"pat_abc","jobExclusion":[]})"};
    db().Create(row);
  }
  // Builds the intake JSON. Only the job name goes through json::Quote, because the other texts
  // are fixed. A task of 0 names no task, which is how the first test gets today's task created.
  static std::string PostingBody(const std::string& job, int64_t task, bool analyse) {
    return R"({"jobName":)" + json::Quote(job) + R"(,"bossName":"ACME","salary":"10-20K","desc":"负责后端服务",)" +
           R"("bossActiveTime":"刚刚活跃","taskId":)" + std::to_string(task) +
           R"(,"needAiAnalysis":)" + (analyse ? "true" : "false") + "}";
  }

  // Runs `request(i)` for i in [0, n) from n connections that all leave together; returns
  // the envelope codes.
  std::vector<int64_t> AllAtOnce(size_t n, const std::function<HttpReply(HttpClient&, size_t)>& request) {
    // Sized before any thread starts and never resized, so each client writes its own element
    // without a lock. The initial 0 differs from the 200 the tests expect.
    std::vector<int64_t> codes(n, 0);
    // The count must equal the number of threads started below, since each of them arrives once.
    testing_support::Latch connected(static_cast<std::ptrdiff_t>(n));
    std::vector<std::thread> clients;
    for (size_t i = 0; i < n; ++i)
      clients.emplace_back([&, i] {
        HttpClient own(port());
        // The reply is dropped. The request only gets connection setup out of the way before the
        // latch, so that the real requests overlap instead of being spread out by it.
        own.Get("/api/task/getById?id=0");  // connect first
        connected.arrive_and_wait();
        codes[i] = Code(request(own, i));
      });
    // The threads hold references to codes, connected and request, so they must all end before
    // this method returns.
    for (auto& t : clients) t.join();
    return codes;
  }

  FakeDify dify_;
  FakeCoze coze_;
};

TEST_F(StressTest, TodaysTaskIsCreatedOnceWhenTheFirstPostingsArriveTogether) {
  StoreProfile();
  const size_t n = 40;
  // Every body carries task 0, so all 40 requests need today's task while none exists yet. The job
  // names differ, so no posting is a copy of another.
  auto codes = AllAtOnce(n, [](HttpClient& c, size_t i) {
    return c.Post(kIntake, PostingBody("岗位" + std::to_string(i), 0, false));
  });
  for (auto code : codes) EXPECT_EQ(code, 200);
  auto tasks = db().Model<Task>().Find<Task>();
  // Two requests that both found no task and both created one would leave a second row here.
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].Name, timestamp::Time::Now().DateText());
  // An increment lost between two requests would leave this below 40, even with all 40 postings
  // stored.
  EXPECT_EQ(tasks[0].TotalNum, static_cast<int64_t>(n));
  EXPECT_EQ(db().Model<JobInfo>().Where("task_id = ?", tasks[0].Id).Count(), static_cast<int64_t>(n));
  // Together with the count above, this shows that no posting ended up under another task id.
  EXPECT_EQ(db().Model<JobInfo>().Count(), static_cast<int64_t>(n));
}

TEST_F(StressTest, CopiesOfOneJobArrivingTogetherAreNumberedOneByOne) {
  StoreProfile();
  const size_t n = 30;
  // Each copy gets a task of its own, so the numbering has to run across tasks and not within one.
  std::vector<int64_t> tasks;
  for (size_t i = 0; i < n; ++i) {
    Task t{.Name = "采集" + std::to_string(i)};
    db().Create(t);
    tasks.push_back(t.Id);
  }
  auto codes =
      AllAtOnce(n, [&](HttpClient& c, size_t i) { return c.Post(kIntake, PostingBody("同一岗位", tasks[i], false)); });
  for (auto code : codes) EXPECT_EQ(code, 200);
  std::vector<int64_t> frequent;
  for (const auto& j : db().Model<JobInfo>().Find<JobInfo>()) frequent.push_back(j.Frequent);
  // Arrival order is free, so the numbers are sorted and compared with 1 to 30. Two copies that
  // read the same count would give something like 1, 2, 2, 4 and fail.
  std::sort(frequent.begin(), frequent.end());
  std::vector<int64_t> expected(n);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(frequent, expected);
  for (int64_t t : tasks) EXPECT_EQ(TaskRow(t).TotalNum, 1) << t;
}

TEST_F(StressTest, SuggestVerdictsFromIntakeAndTwoBatchesAreAllCounted) {
  StoreProfile();
  dify_.delay(3ms);  // keeps several workers inside an analysis at once
  Task task{.Name = "采集"};
  db().Create(task);
  // The analyses to expect are 20 from intake and 20 × 2 from the batches, 60 in all.
  const size_t seeded = 20, posted = 20, batches = 2;
  std::string ids;
  for (size_t i = 0; i < seeded; ++i) {
    // Seeded postings go straight into the table, so the task's counters still stand at 0 when the
    // requests begin.
    JobInfo j{.TaskId = task.Id, .JobName = "已存" + std::to_string(i), .BossName = "ACME", .Frequent = 1};
    db().Create(j);
    // The comma goes before each id but the first, giving a list such as 1,2,3.
    ids += (i ? "," : "") + std::to_string(j.Id);
  }
  // The stream is opened before any request leaves, so events of the earliest analyses are not
  // missed.
  EventStream events(port());
  // Intake and the two forced batches all start together.
  auto codes = AllAtOnce(posted + batches, [&](HttpClient& c, size_t i) {
    // Indexes 0 and 1 send the same batch over all seeded ids, and 2 to 21 post new jobs.
    // forceMatch has both batches analyse every id, so each seeded job is analysed twice.
    if (i < batches) return c.Post("/api/jobInfo/batchAiMatchJob", R"({"ids":[)" + ids + R"(],"forceMatch":true})");
    return c.Post(kIntake, PostingBody("新岗位" + std::to_string(i), task.Id, true));
  });
  for (auto code : codes) EXPECT_EQ(code, 200);
  // The counters below are read only after 20 intake events and 40 batch events have arrived;
  // reading them sooner could catch analyses still running.
  events.WaitFor("AI分析完成", posted);
  auto progress = events.WaitForPrefix("ai完成一条数据的分析，进度：", seeded * batches);
  ASSERT_EQ(progress.size(), seeded * batches);
  EXPECT_EQ(dify_.requests().size(), posted + seeded * batches);

  // Every verdict suggests, and every one of them is counted once.
  Task t = TaskRow(task.Id);
  // SuggestNum counts verdicts, so a seeded job adds two: 20 + 40 = 60. CurrentSuggestNum counts a
  // job once however often it is analysed: 20 + 20 = 40.
  EXPECT_EQ(t.SuggestNum, static_cast<int64_t>(posted + seeded * batches));
  EXPECT_EQ(t.CurrentSuggestNum, static_cast<int64_t>(posted + seeded));
  EXPECT_EQ(t.NewNum, static_cast<int64_t>(posted));
  // The total takes in the 20 seeded rows although they bypassed intake, while NewNum above
  // expects only the 20 that were posted.
  EXPECT_EQ(t.TotalNum, static_cast<int64_t>(posted + seeded));
}

TEST_F(StressTest, FirstProfileSavesArrivingTogetherLeaveOneWholeRow) {
  const size_t n = 20;
  // The client's number appears in all three fields, so a document mixed from two saves equals no
  // single client's body. No profile is stored beforehand, so every save may find the row absent.
  auto body = [](size_t i) {
    return R"({"basicInfo":"第)" + std::to_string(i) + R"(份","greeting":"你好)" + std::to_string(i) +
           R"(","jobExclusion":["词)" + std::to_string(i) + R"("]})";
  };
  auto codes = AllAtOnce(n, [&](HttpClient& c, size_t i) { return c.Post("/api/myInfo/saveMyInfo", body(i)); });
  for (auto code : codes) EXPECT_EQ(code, 200);
  auto rows = db().Model<models::JsonObj>().Where("key = ?", std::string("myInfo")).Find<models::JsonObj>();
  ASSERT_EQ(rows.size(), 1u);
  // The stored document is one client's save, whole.
  size_t matches = 0;
  for (size_t i = 0; i < n; ++i) {
    dto::MyInfo saved;
    ASSERT_TRUE(json::BindBody(body(i), saved).empty());
    // The stored text is compared with the body bound to the dto and written out again, not with
    // the raw request. The comparison adds 1 when equal, and since all bodies differ the sum must
    // be exactly 1.
    matches += rows[0].Data == json::ToJson(saved);
  }
  EXPECT_EQ(matches, 1u) << rows[0].Data;
}

TEST_F(StressTest, RemarkEditsWhileTheAgentStoresInformationAreNeverUndone) {
  StoreProfile();
  coze_.messages(FakeCoze::Finished({"一家公司"}));
  coze_.delay(1ms);
  CompanyRemark company{.CompanyName = "乙公司", .Visible = true, .Remark = "r0"};
  db().Create(company);

  // Askers keep forcing fresh information for the company while the user edits it.
  std::atomic<bool> stop{false};
  const size_t askers = 4;
  // One slot for each asker. The vectors get their full size here because atomics can be neither
  // copied nor moved when a vector grows.
  std::vector<std::atomic<int>> asked(askers), failed(askers);
  std::vector<std::thread> threads;
  for (size_t a = 0; a < askers; ++a)
    threads.emplace_back([&, a] {
      HttpClient own(port());
      while (!stop.load()) {
        // The encoded parameter is the UTF-8 form of the company name stored above.
        HttpReply r = own.Get("/api/companyRemark/getCompanyInfoFromAgent?companyName=%E4%B9%99%E5%85%AC%E5%8F%B8"
                              "&forceQuery=true");
        (Code(r) == 200 ? asked : failed)[a]++;
      }
    });

  const int edits = 30;
  for (int i = 1; i <= edits; ++i) {
    const std::string remark = "r" + std::to_string(i);
    const bool block = i % 2 == 1;
    // Every third edit updates by id and the others go through the add endpoint by company name.
    // Block is true on odd edits, so both endpoints send both values: edit 3 updates with true,
    // edit 6 with false.
    HttpReply r = i % 3 == 0
                      ? http().Post("/api/companyRemark/updateCompanyRemark",
                                    R"({"id":)" + std::to_string(company.Id) +
                                        R"(,"companyName":"乙公司","visible":true,"remark":")" + remark +
                                        R"(","block":)" + (block ? "true" : "false") + "}")
                      : http().Post("/api/companyRemark/addCompanyRemark",
                                    R"({"companyName":"乙公司","remark":")" + remark + R"(","block":)" +
                                        (block ? "true" : "false") + "}");
    ASSERT_EQ(Code(r), 200) << r.body;
    // Read back after each edit, because an asker that wrote its older copy of the whole row would
    // bring back an earlier remark or block value. The single row also shows that adding a known
    // company edits it.
    auto rows = db().Where("company_name = ?", std::string("乙公司")).Find<CompanyRemark>();
    ASSERT_EQ(rows.size(), 1u) << "after edit " << i;
    EXPECT_EQ(rows[0].Remark, remark) << "after edit " << i;
    EXPECT_EQ(rows[0].Block, block) << "after edit " << i;
    // The add bodies leave visible out, so this also checks that the stored true survives them.
    EXPECT_TRUE(rows[0].Visible) << "after edit " << i;
  }
  // The asks take turns on the one company: on a loaded machine the edits can be over before
  // the last asker's first answer, so every asker is waited for before they stop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Done once every asker has had a success, or as soon as one has had a failure, since the checks
  // after the join would then fail however long the wait.
  auto answered = [&] {
    return std::all_of(asked.begin(), asked.end(), [](const auto& n) { return n.load() > 0; }) ||
           std::any_of(failed.begin(), failed.end(), [](const auto& n) { return n.load() > 0; });
  };
  while (!answered() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  stop = true;
  // The counters are final only after the join, as an asker may still be finishing a request when
  // stop is set.
  for (auto& t : threads) t.join();
  for (size_t a = 0; a < askers; ++a) {
    EXPECT_GT(asked[a].load(), 0) << a;
    EXPECT_EQ(failed[a].load(), 0) << a;
  }
  // One more ask once all is quiet: it sets the information and keeps the last edit.
  HttpReply last = http().Get("/api/companyRemark/getCompanyInfoFromAgent?companyName=%E4%B9%99%E5%85%AC%E5%8F%B8"
                              "&forceQuery=true");
  ASSERT_EQ(Code(last), 200) << last.body;
  auto rows = db().Where("company_name = ?", std::string("乙公司")).Find<CompanyRemark>();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Remark, "r" + std::to_string(edits));
  EXPECT_EQ(rows[0].Info, "一家公司");
}

}  // namespace
