// Postings whose analysis was asked for, killed outright while they wait for a slow AI
// service: after a restart they are analysed, and their task counted them when they
// were stored.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <string>
#include <thread>
#include <vector>

#include "json/parse.hpp"
#include "json/writer.hpp"
#include "process/process_support.hpp"
#include "support/fake_ai.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string Config(const std::string& openai_url) {
  return "difyurl: http://127.0.0.1:1/run\ntoken: t\njobmatchplatform: openai\nopenaiurl: " + openai_url +
         "\nopenaimodel: m\n";
}

int64_t Count(const fs::path& db, const std::string& sql) {
  auto rows = Query(db, sql);
  return rows.size() == 1 ? std::stoll(rows[0][0]) : -1;
}

TEST(AnalysisResume, AnalysesCutShortByAKillRunAfterTheRestart) {
  // More postings than the pool runs at once: the first five hold their workers on a
  // service that takes connections and never answers, the others wait in the pool.
  constexpr int kPostings = 8;
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  silent.listen(64);  // never accepted: requests wait in the backlog

  const fs::path dir = MakeTempDir();
  const fs::path db = dir / "test.db";
  std::ofstream(dir / "config.yml") << Config("http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) +
                                              "/v1");
  ServiceProcess service(dir);
  service.Start();
  ASSERT_TRUE(service.WaitServing()) << service.Stdout() << service.Stderr();
  {
    HttpClient admin(9999);
    ASSERT_EQ(admin.Post("/api/myInfo/saveMyInfo", R"({"basicInfo":"b","jobExclusion":[]})").status, 200);
  }
  std::vector<std::thread> clients;
  for (int i = 0; i < kPostings; ++i)
    clients.emplace_back([i] {
      try {
        HttpClient own(9999);
        own.Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch",
                 R"({"jobName":"job )" + std::to_string(i) +
                     R"(","bossName":"ACME","salary":"1K","desc":"d","suggest":true,"needAiAnalysis":true})");
      } catch (const std::exception&) {
        // Waiting for a worker when the service was killed.
      }
    });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Count(db, "SELECT count(*) FROM job_infos") < kPostings && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(Count(db, "SELECT count(*) FROM job_infos"), kPostings) << service.Stdout();
  service.Kill();
  for (auto& t : clients) t.join();

  // Counted with the postings, whether or not their replies were sent.
  auto task = Query(db, "SELECT new_num, suggest_num, current_suggest_num FROM tasks");
  ASSERT_EQ(task.size(), 1u);
  EXPECT_EQ(task[0], (std::vector<std::string>{"8", "8", "8"}));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM job_infos WHERE ai_complete = 1"), 0);

  FakeOpenAI ai;
  ai.content(R"({"suggest":false,"suggestDesc":"不合适","suggestMatch":20})");
  std::ofstream(dir / "config.yml") << Config(ai.url());
  service.Start();
  ASSERT_TRUE(service.WaitServing()) << service.Stdout() << service.Stderr();
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Count(db, "SELECT count(*) FROM job_infos WHERE ai_complete = 1") < kPostings &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM job_infos WHERE ai_complete = 1 AND suggest_desc = '不合适'"), kPostings)
      << service.Stdout();
  EXPECT_EQ(ai.requests_to("/v1/chat/completions").size(), static_cast<size_t>(kPostings));
  // Each asked once: the requests are gone once their analyses ended.
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Count(db, "SELECT count(*) FROM analysis_requests") != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM analysis_requests"), 0);
  service.Kill();
  EXPECT_NE(service.Stdout().find("继续未完成的AI分析：8个职位"), std::string::npos) << service.Stdout();

  // A third start finds nothing left to analyse (it says so before it serves).
  service.Start();
  ASSERT_TRUE(service.WaitServing()) << service.Stdout() << service.Stderr();
  service.Kill();
  EXPECT_EQ(service.Stdout().find("继续未完成的AI分析"), std::string::npos) << service.Stdout();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
