/*
 * Tests the process-wide logger and the request-logging middleware as a program would use them,
 * from the first entry before any setup to a second start. The fixture moves each test into an
 * empty working directory and captures standard output, because InitLog works with the relative
 * path log. After InitLog the tests write entries, directly or by passing requests through an
 * engine, and then read back the console text and the files. The logger is shared by all the tests
 * here, so the fixture resets it after each one.
 */
#include "internal/middleware/logger.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <string_view>

#include "internal/middleware/request_log.hpp"
#include "json/parse.hpp"
#include "web/engine.hpp"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The day file name for the local date right now.
std::string TodaysFile() {
  std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "app.log.%Y%m%d.log", std::localtime(&t));
  return buf;
}

// Runs each test in a fresh working directory with standard output captured, and puts
// the logger, the directory and the stream back afterwards.
class LogInWorkDir : public ::testing::Test {
 protected:
  // The old directory must be noted before the switch, since TearDown needs it to get back.
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("kesa-log-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    old_cout_ = std::cout.rdbuf(out_.rdbuf());
  }
  void TearDown() override {
    std::cout.rdbuf(old_cout_);
    // Log is global and would otherwise carry this test's settings into the next one. It is
    // reconfigured before the directory those settings refer to is removed.
    middleware::Log.Configure({});
    // Leave the directory before deleting it; some systems refuse to remove a process's current
    // directory.
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::ostringstream out_;
  fs::path dir_, old_cwd_;
  std::streambuf* old_cout_ = nullptr;
};

// First, so that nothing has configured Log yet.
TEST_F(LogInWorkDir, UsableBeforeInitLog) {
  middleware::Log.Warn("early ", 1, 2);
  // An entry written before InitLog goes to standard output alone and must not create the
  // directory.
  EXPECT_FALSE(fs::exists("log"));
  EXPECT_NE(out_.str().find("level=warning msg=\"early 1 2\""), std::string::npos) << out_.str();
}

TEST_F(LogInWorkDir, FirstStartCreatesTheFilesAndLosesNoLine) {
  // The name is taken before logging starts because midnight may pass during the test; further
  // down, whichever day's file exists is the one read.
  std::string day_before = TodaysFile();
  middleware::InitLog();
  middleware::Log.Info("数据库连接成功 ok");
  middleware::Log.WithFields({{"status_code", 404},
                              {"latency_time", 1502},
                              {"client_ip", "127.0.0.1"},
                              {"req_method", "GET"},
                              {"req_uri", "/api/task/getRecentTask?x=1"}})
      .Info("");

  EXPECT_TRUE(fs::is_directory("log"));
#ifndef _WIN32
  // The mask drops the bits outside owner, group and others, so that just the rwx bits are
  // compared.
  EXPECT_EQ(fs::status("log").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status("log/app.log").permissions() & fs::perms::all, fs::perms(0644));
#endif
  auto console = Lines(out_.str());
  ASSERT_EQ(console.size(), 2u) << "no \"err\" line on a first start:\n" << out_.str();
  // The real clock and the machine's zone are in use here, so the time is matched by shape: Z for
  // UTC, otherwise an offset such as +08:00.
  const std::string time = R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)")re";
  EXPECT_TRUE(std::regex_match(console[0], std::regex(time + R"re( level=info msg="数据库连接成功 ok")re")))
      << console[0];
  EXPECT_TRUE(std::regex_match(console[1], std::regex(time + " level=info client_ip=127.0.0.1 latency_time=1502 "
                                                             "req_method=GET req_uri=\"/api/task/getRecentTask\\?x=1\" "
                                                             "status_code=404")))
      << console[1];
  // Console and text file must agree byte for byte, including the final newline.
  EXPECT_EQ(ReadFile("log/app.log"), out_.str());

  std::string day_file = fs::exists("log/" + day_before) ? day_before : TodaysFile();
  auto daily = Lines(ReadFile("log/" + day_file));
  ASSERT_EQ(daily.size(), 2u);
  auto request = json::Parse(daily[1]);
  ASSERT_TRUE(request.ok()) << daily[1];
  std::vector<std::string> keys;
  // The keys are collected in the order the parsed object yields them and compared with the sorted
  // list.
  for (const auto& [key, value] : request.value.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"client_ip", "latency_time", "level", "msg", "req_method", "req_uri",
                                            "status_code", "time"}));
  EXPECT_EQ(request.value.Find("msg")->as_string(), "");
  EXPECT_EQ(request.value.Find("level")->as_string(), "info");
  EXPECT_EQ(request.value.Find("status_code")->AsInt64(), 404);
  EXPECT_TRUE(std::regex_match(request.value.Find("time")->as_string(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST_F(LogInWorkDir, RequestEntriesEscapeOutsideText) {
  middleware::InitLog();
  struct Case {
    // The request target, the X-Forwarded-For value (empty means the header is not sent) and the
    // piece of text the log must contain.
    std::string target, forwarded_for, shown;
  } cases[] = {
      {"/x\x1b[2J\x1b]0;t\x07", "", R"(req_uri="/x\x1b[2J\x1b]0;t\a")"},
      {"/c1\xC2\x9B" "2J", "", R"(req_uri="/c1\u009b2J")"},
      {"/\xE2\x80\xAE" "exe.txt", "", R"(req_uri="/\u202eexe.txt")"},
      {"/ok", "1.2.3.4\r\nlevel=error", R"(client_ip="1.2.3.4\r\nlevel=error")"},
  };
  for (const auto& c : cases) {
    // Each case gets a new engine with the logging middleware and no routes; the request must be
    // logged all the same.
    web::Engine engine;
    engine.Use(middleware::LoggerToFile());
    web::Request req;
    req.method = "GET";
    req.target = c.target;
    req.path = c.target;
    req.peer = "127.0.0.1";
    if (!c.forwarded_for.empty()) req.headers.emplace_back("X-Forwarded-For", c.forwarded_for);
    web::Response res;
    engine.Handle(req, res);
  }
  const std::string text = ReadFile("log/app.log");
  for (const auto& c : cases) EXPECT_NE(text.find(c.shown), std::string::npos) << c.shown << "\n" << text;
  // None of these raw sequences may reach the file or the console: escape, a C1 control, a
  // direction override and a carriage return.
  for (const std::string_view raw : {"\x1b", "\xC2\x9B", "\xE2\x80\xAE", "\r"}) {
    EXPECT_EQ(text.find(raw), std::string::npos) << text;
    EXPECT_EQ(out_.str().find(raw), std::string::npos) << out_.str();
  }
  // One line for each request, so the line break inside the forwarded address did not start a
  // second entry.
  EXPECT_EQ(Lines(text).size(), std::size(cases));
}

TEST_F(LogInWorkDir, RestartAppendsToTheTextFile) {
  middleware::InitLog();
  middleware::Log.Info("first");
  // A second InitLog in the same process stands in for a restart; the line written before it must
  // survive.
  middleware::InitLog();
  middleware::Log.Info("second");
  auto lines = Lines(ReadFile("log/app.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("msg=first"), std::string::npos);
  EXPECT_NE(lines[1].find("msg=second"), std::string::npos);
}

TEST_F(LogInWorkDir, UnopenableTextFileIsReportedAndLoggingGoesOn) {
  fs::create_directories("log/app.log");  // a directory where the text file should be
  std::ostringstream errors;
  auto* old_cerr = std::cerr.rdbuf(errors.rdbuf());
  middleware::InitLog();
  middleware::Log.Error("still logged");
  // Restored before the ASSERT below, which could return while std::cerr still uses the local
  // buffer.
  std::cerr.rdbuf(old_cerr);
  auto console = Lines(out_.str());
  ASSERT_EQ(console.size(), 2u) << out_.str();
  // The open failure is announced on standard output during InitLog, ahead of the entry itself.
  // The failed append goes to std::cerr instead.
  EXPECT_EQ(console[0].rfind("err ", 0), 0u) << console[0];
  EXPECT_NE(console[1].find("level=error msg=\"still logged\""), std::string::npos);
  EXPECT_FALSE(errors.str().empty()) << "the failed append is reported";
}

}  // namespace
