/*
 * Runs the logger against real files and string streams and checks what reaches each output. An
 * entry goes to the console and the text file as the same text line, and to a file named after the
 * day as JSON; trouble with the text file is reported on a separate error stream. Most tests take
 * their settings from Options, which fixes clock and zone so that both the lines and the day
 * file's name are known beforehand. Each of those tests works in its own temporary directory.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <thread>

#include "json/parse.hpp"
#include "logging/logger.hpp"
#include "test_support.hpp"

namespace {

using namespace logging_test;
namespace fs = std::filesystem;
using logging::Level;

// The options hold the addresses of both streams, so the streams must outlive the logger; the
// tests declare them before it for that reason.
logging::LoggerOptions Options(const fs::path& dir, std::ostream& console, std::ostream& errors) {
  logging::LoggerOptions o;
  o.console = &console;
  o.errors = &errors;
  o.text_file = dir / "app.log";
  // The same path as the text file is no clash: the day is appended to it, giving
  // app.log.20250301.log.
  o.daily_base = dir / "app.log";
  o.clock = [] { return MarchFirst(); };
  o.utc_offset = kChina;
  return o;
}

TEST(Logger, TextToConsoleAndFileJsonToTheDayFile) {
  TempDir tmp;
  std::ostringstream console, errors;
  logging::Logger log(Options(tmp.path(), console, errors));
  ASSERT_FALSE(log.text_file_error());
  log.Info("请求体JSON:", R"({"a":1})");
  log.WithFields({{"status_code", 200}, {"client_ip", "127.0.0.1"}}).Info();
  // The parts are joined without added spaces because each number here stands next to a string;
  // the exception contributes its what() text.
  log.Error("task ", 7, " failed: ", std::runtime_error("超时"));

  std::string expected_text =
      "time=\"2025-03-01T09:30:00+08:00\" level=info msg=\"请求体JSON:{\\\"a\\\":1}\"\n"
      "time=\"2025-03-01T09:30:00+08:00\" level=info client_ip=127.0.0.1 status_code=200\n"
      "time=\"2025-03-01T09:30:00+08:00\" level=error msg=\"task 7 failed: 超时\"\n";
  EXPECT_EQ(console.str(), expected_text);
  EXPECT_EQ(ReadFile(tmp.path() / "app.log"), expected_text);
  auto daily = Lines(ReadFile(tmp.path() / "app.log.20250301.log"));
  ASSERT_EQ(daily.size(), 3u);
  EXPECT_EQ(daily[1], R"({"client_ip":"127.0.0.1","level":"info","msg":"","status_code":200,"time":"2025-03-01 09:30:00"})");
  // Parsed rather than compared as a string, to show that the message comes back unchanged from
  // the JSON.
  auto last = json::Parse(daily[2]);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last.value.Find("msg")->as_string(), "task 7 failed: 超时");
  EXPECT_EQ(errors.str(), "");
}

TEST(Logger, CopiesAreWholeIdenticalEntriesOnEveryOutput) {
  TempDir tmp;
  std::ostringstream console, errors;
  logging::Logger log(Options(tmp.path(), console, errors));
  // The last argument is the number of copies: 0 writes nothing and 3 writes three lines, so with
  // the single debug entry each output holds four.
  log.Emit(Level::info, "管道内接收到消息：hello", {}, 0);
  log.Emit(Level::info, "管道内接收到消息：hello", {}, 3);
  log.Emit(Level::debug, "after", {}, 1);

  const std::string line = "time=\"2025-03-01T09:30:00+08:00\" level=info msg=\"管道内接收到消息：hello\"\n";
  const std::string expected = line + line + line + "time=\"2025-03-01T09:30:00+08:00\" level=debug msg=after\n";
  EXPECT_EQ(console.str(), expected);
  EXPECT_EQ(ReadFile(tmp.path() / "app.log"), expected);
  auto daily = Lines(ReadFile(tmp.path() / "app.log.20250301.log"));
  ASSERT_EQ(daily.size(), 4u);
  EXPECT_EQ(daily[0], R"({"level":"info","msg":"管道内接收到消息：hello","time":"2025-03-01 09:30:00"})");
  EXPECT_EQ(daily[2], daily[0]);
}

TEST(Logger, LevelsBelowDebugAreDropped) {
  TempDir tmp;
  std::ostringstream console, errors;
  logging::Logger log(Options(tmp.path(), console, errors));
  log.Debug("d");
  log.Trace("t");
  log.Warn("w");
  // A ready-made entry must pass the same level check as the calls above, so two of the four
  // entries remain.
  log.Write(MakeEntry(Level::trace, "explicit trace"));
  auto lines = Lines(console.str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("level=debug msg=d"), std::string::npos);
  EXPECT_NE(lines[1].find("level=warning msg=w"), std::string::npos);
  EXPECT_EQ(Lines(ReadFile(tmp.path() / "app.log.20250301.log")).size(), 2u);
}

TEST(Logger, RestartAppendsToBothFiles) {
  TempDir tmp;
  std::ostringstream console, errors;
  {
    // The inner scope destroys the first logger before the second one opens the same files, as a
    // restart would.
    logging::Logger log(Options(tmp.path(), console, errors));
    log.Info("first run");
  }
  logging::Logger log(Options(tmp.path(), console, errors));
  log.Info("second run");
  EXPECT_EQ(Lines(ReadFile(tmp.path() / "app.log")).size(), 2u);
  EXPECT_EQ(Lines(ReadFile(tmp.path() / "app.log.20250301.log")).size(), 2u);
}

TEST(Logger, MissingTextFileDirectoryIsReportedPerEntry) {
  TempDir tmp;
  std::ostringstream console, errors;
  // The log subdirectory is deliberately not created, so opening the text file fails while the
  // logger is being built.
  auto options = Options(tmp.path() / "log", console, errors);
  logging::Logger log(options);
  // The text file is not opened when its directory is missing, as on a first start.
  EXPECT_EQ(log.text_file_error(), std::errc::no_such_file_or_directory);
  log.Info("a");
  log.Info("b");
  EXPECT_EQ(Lines(console.str()).size(), 2u);
  // One report for each entry: the failure is neither reported just once nor allowed to stop the
  // console output.
  EXPECT_EQ(Lines(errors.str()).size(), 2u) << errors.str();
  // The daily writer has made the directory by now, yet later entries still do not create the text
  // file.
  EXPECT_FALSE(fs::exists(tmp.path() / "log" / "app.log"));
  // The daily writer makes its directory and is unaffected.
  EXPECT_EQ(Lines(ReadFile(tmp.path() / "log" / "app.log.20250301.log")).size(), 2u);
}

TEST(Logger, UnconfiguredWritesToStdout) {
  static logging::Logger early;
  std::ostringstream captured;
  // The buffer is swapped after the logger was built, so the line is captured only if the logger
  // writes through std::cout at the time of the call.
  auto* old = std::cout.rdbuf(captured.rdbuf());
  early.Info("early ", 1, 2);
  early.Trace("hidden");
  // Put back before the ASSERT below, which could leave the function while std::cout still points
  // at the local buffer.
  std::cout.rdbuf(old);
  auto lines = Lines(captured.str());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=info msg=\"early 1 2\""), std::string::npos) << lines[0];
}

TEST(Logger, ConcurrentEntriesNeverInterleave) {
  TempDir tmp;
  std::ostringstream console, errors;
  logging::Logger log(Options(tmp.path(), console, errors));
  constexpr int kThreads = 8, kPerThread = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        log.WithFields({{"thread", t}, {"i", i}}).Info(std::string(300, static_cast<char>('a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  for (const std::string& text : {console.str(), ReadFile(tmp.path() / "app.log")}) {
    auto lines = Lines(text);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread));
    for (const auto& line : lines) {
      auto msg = line.find("msg=");
      ASSERT_NE(msg, std::string::npos) << line;
      // Each thread logs 300 copies of its own letter, so a body that differs from 300 copies of
      // its first character was mixed with another entry. The offset 4 skips "msg=".
      std::string body = line.substr(msg + 4, 300);
      EXPECT_EQ(body, std::string(300, body[0]));
      // Fields follow the message and thread sorts after i, so finding it shows that the end of
      // the line arrived too.
      EXPECT_NE(line.find(" thread="), std::string::npos);
    }
  }
  EXPECT_EQ(Lines(ReadFile(tmp.path() / "app.log.20250301.log")).size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
