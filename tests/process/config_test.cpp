// config.yml is the user's file: the service reads it at start-up and never writes it.
#include <gtest/gtest.h>

#include <set>

#include "process/process_support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

TEST(ConfigFile, IsReadNeverWrittenAndItsTokenNeverPrinted) {
  const fs::path dir = MakeTempDir();
  const fs::path file = dir / "config.yml";
  const std::string text =
      "# the user's own notes stay as they are\n"
      "difyurl: http://127.0.0.1:1/run   # workflow\n"
      "token: Bearer app-CONFIGsecret9d2\n"
      "jobmatchplatform: dify\n"
      "unknown: kept\n";
  std::ofstream(file, std::ios::binary) << text;
  // An old stamp, so that a rewrite within the same second still shows.
  // Whole seconds: file systems keep stamps at different resolutions (100 ns on Windows).
  const auto stamp = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  fs::last_write_time(file, stamp);
  const auto perms = fs::status(file).permissions();

  ServiceProcess service(dir);
  service.Start();
  ASSERT_TRUE(service.WaitServing()) << service.Stdout() << service.Stderr();
  HttpClient http(9999);
  EXPECT_EQ(http.Get("/api/task/getRecentTask").status, 200);
  EXPECT_EQ(http.Post("/api/myInfo/saveMyInfo", R"({"basicInfo":"b"})").status, 200);
  service.Kill();

  EXPECT_EQ(ReadFile(file), text);
  EXPECT_EQ(fs::last_write_time(file), stamp);
  EXPECT_EQ(fs::status(file).permissions(), perms);
  // No copy, backup or temporary file of it either.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("config", 0) == 0 || name.find(".yml") != std::string::npos) {
      EXPECT_EQ(name, "config.yml");
    }
  }
  EXPECT_NE(service.Stdout().find("{http://127.0.0.1:1/run *** dify}"), std::string::npos) << service.Stdout();
  EXPECT_EQ(service.Stdout().find("CONFIGsecret"), std::string::npos);
  EXPECT_EQ(service.Stderr().find("CONFIGsecret"), std::string::npos);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
