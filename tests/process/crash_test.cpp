// The service killed outright in the middle of intake: after a restart on the same test.db
// the file is sound and every posting whose request was answered with success is there.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json/parse.hpp"
#include "json/writer.hpp"
#include "process/process_support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string PostingBody(const std::string& job_name) {
  return R"({"jobName":)" + json::Quote(job_name) +
         R"(,"bossName":"ACME","salary":"10-20K","desc":"负责后端服务","bossActiveTime":"刚刚活跃","needAiAnalysis":false})";
}

// The seed comes from KESA_CRASH_SEED when set, so that a failing run can be replayed.
uint64_t CrashSeed() {
  if (const char* s = std::getenv("KESA_CRASH_SEED"); s && *s) return std::strtoull(s, nullptr, 10);
  return std::random_device{}();
}

TEST(CrashSafety, KilledDuringIntakeLosesNoAcknowledgedPosting) {
  const uint64_t seed = CrashSeed();
  std::cout << "crash seed: " << seed << " (replay with KESA_CRASH_SEED=" << seed << ")" << std::endl;
  ::testing::Test::RecordProperty("crash_seed", std::to_string(seed));
  std::mt19937_64 rng(seed);

  const fs::path dir = MakeTempDir();
  std::ofstream(dir / "config.yml") << "difyurl: http://127.0.0.1:1/run\ntoken: Bearer t\njobmatchplatform: dify\n";
  ServiceProcess service(dir);
  service.Start();
  ASSERT_TRUE(service.WaitServing()) << service.Stdout() << service.Stderr();
  {
    HttpClient admin(9999);
    auto saved = admin.Post("/api/myInfo/saveMyInfo", R"({"basicInfo":"b","jobExclusion":[]})");
    ASSERT_EQ(json::Parse(saved.body).value.Find("code")->AsInt64(), 200) << saved.body;
  }

  constexpr int kRounds = 5;
  constexpr int kClients = 4;
  std::vector<std::string> acknowledged;  // over all rounds
  for (int round = 0; round < kRounds; ++round) {
    // Kill once this many postings have been acknowledged, after a little more time.
    const int kill_after = static_cast<int>(rng() % 100) + 1;
    const auto extra = std::chrono::microseconds(rng() % 20000);

    std::mutex mu;  // guards acked and ended
    std::vector<std::string> acked;
    std::string ended;  // why the first client stopped
    std::atomic<int> acked_count{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] {
        try {
          HttpClient own(9999);
          // Under Wine a killed service's connections can stay open: a reply not come by then
          // is not coming.
          own.SetReplyTimeout(std::chrono::seconds(10));
          for (int seq = 0; !stop.load(); ++seq) {
            const std::string name = "r" + std::to_string(round) + "-c" + std::to_string(c) + "-" + std::to_string(seq);
            auto reply = own.Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch", PostingBody(name));
            const json::ParseResult parsed = json::Parse(reply.body);
            const json::Value* code = parsed.value.Find("code");
            if (reply.status == 200 && code && code->AsInt64() == 200) {
              std::lock_guard lock(mu);
              acked.push_back(name);
              ++acked_count;
            }
          }
        } catch (const std::exception& e) {
          // The service is gone: this client's unanswered request may or may not be stored.
          std::lock_guard lock(mu);
          if (ended.empty()) ended = e.what();
        }
      });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (acked_count.load() < kill_after && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(extra);
    service.Kill();
    stop = true;
    for (auto& t : clients) t.join();
    ASSERT_GE(static_cast<int>(acked.size()), kill_after) << "round " << round << ": intake stalled: " << ended;
    acknowledged.insert(acknowledged.end(), acked.begin(), acked.end());

    service.Start();
    ASSERT_TRUE(service.WaitServing()) << "round " << round << " restart: " << service.Stdout() << service.Stderr();

    const fs::path db = dir / "test.db";
    auto check = Query(db, "PRAGMA integrity_check");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0][0], "ok") << "round " << round;
    std::map<std::string, int> stored;
    for (const auto& row : Query(db, "SELECT job_name, count(*) FROM job_infos GROUP BY job_name"))
      stored[row[0]] = std::stoi(row[1]);
    size_t lost = 0;
    for (const auto& name : acknowledged) {
      auto it = stored.find(name);
      if (it == stored.end() || it->second != 1) {
        ++lost;
        ADD_FAILURE() << "round " << round << ": acknowledged posting " << name << " stored "
                      << (it == stored.end() ? 0 : it->second) << " times";
      }
    }
    // Each day's task was made once, whenever the kill came.
    for (const auto& row : Query(db, "SELECT name, count(*) FROM tasks GROUP BY name"))
      EXPECT_EQ(row[1], "1") << "task " << row[0];
    std::cout << "round " << round << ": killed after " << acked.size() << " acknowledged postings (threshold "
              << kill_after << " + " << extra.count() << " us); " << stored.size() << " stored in all, "
              << acknowledged.size() << " acknowledged in all, " << lost << " lost" << std::endl;
  }
  service.Kill();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
