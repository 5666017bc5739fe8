// A damaged test.db at start: one line says so soon after serving begins, naming the file
// and what is wrong, and the file is left as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "process/process_support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const char* kConfig = "difyurl: http://127.0.0.1:1/run\ntoken: Bearer t\njobmatchplatform: dify\n";

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Whether the service's output holds `part` within `timeout`: the file is checked once the
// service is serving.
bool ShowsWithin(const ServiceProcess& service, const std::string& part, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (service.Stdout().find(part) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(DamagedDatabase, StartUpNamesTheFileAndTheDamageInOneLine) {
  const fs::path dir = MakeTempDir();
  const fs::path db = dir / "test.db";
  std::ofstream(dir / "config.yml") << kConfig;
  ServiceProcess service(dir);
  service.Start();
  ASSERT_TRUE(service.WaitServing()) << service.Stdout() << service.Stderr();
  {
    HttpClient http(9999);
    ASSERT_EQ(http.Post("/api/myInfo/saveMyInfo", R"({"basicInfo":"b","jobExclusion":[]})").status, 200);
  }
  EXPECT_TRUE(ShowsWithin(service, "PRAGMA quick_check", std::chrono::seconds(20))) << service.Stdout();
  EXPECT_FALSE(ShowsWithin(service, "is damaged", std::chrono::seconds(1))) << service.Stdout();
  service.Kill();
  EXPECT_EQ(Occurrences(service.Stdout(), "is damaged"), 0u) << service.Stdout();

  // Everything into the main file, then garbage over one index's page.
  Query(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  const int64_t page_size = std::stoll(Query(db, "PRAGMA page_size")[0][0]);
  auto root = Query(db, "SELECT rootpage FROM sqlite_master WHERE name = 'idx_job_infos_created_at_filters'");
  ASSERT_EQ(root.size(), 1u);
  {
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((std::stoll(root[0][0]) - 1) * page_size);
    const std::string garbage(static_cast<size_t>(page_size), '\x5a');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const std::string damaged = ReadFile(db);

  service.Start();
  ASSERT_TRUE(service.WaitServing()) << service.Stdout() << service.Stderr();
  EXPECT_TRUE(ShowsWithin(service, "is damaged", std::chrono::seconds(20))) << service.Stdout();
  service.Kill();
  const std::string out = service.Stdout();
  ASSERT_EQ(Occurrences(out, "database test.db is damaged (quick_check: "), 1u) << out;
  const size_t at = out.find("database test.db is damaged");
  const std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(line.find("Page"), std::string::npos) << line;  // which page SQLite found wrong
  EXPECT_NE(ReadFile(dir / "log" / "app.log").find(line.substr(0, 40)), std::string::npos);
  EXPECT_EQ(ReadFile(db), damaged) << "the check must not change the file";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
