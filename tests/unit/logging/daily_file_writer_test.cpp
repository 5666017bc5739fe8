/*
 * Checks the log writer that appends formatted entries to one file per local day, using real files
 * in a temporary directory. An entry's time selects the day file, and opening such a file also
 * removes expired ones of the same base name. Two clocks are involved: entries carry fixed times
 * around March 1st 2025, while expiry compares file modification times with the present. Failures
 * go to the errors stream passed in the options, which the tests read back.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "logging/daily_file_writer.hpp"
#include "logging/json_format.hpp"
#include "test_support.hpp"

namespace {

using namespace logging_test;
namespace fs = std::filesystem;
using logging::Level;

// The entry is passed along with its text because the writer takes the day from the entry, not
// from the formatted line.
void WriteEntry(logging::DailyFileWriter& w, const logging::Entry& e) { w.Write(e, logging::FormatJson(e)); }

TEST(DailyFileWriter, OneFilePerLocalDayCreatingTheDirectory) {
  TempDir tmp;
  // The log directory does not exist yet, so the first write has to create it.
  auto base = tmp.path() / "log" / "app.log";
  std::ostringstream errors;
  logging::DailyFileWriter w(base, {.errors = &errors});
  auto day1 = MakeEntry(Level::info, "first");
  // 23:59:59 local on March 1st is still March 1st; one second later it is March 2nd.
  auto late = MakeEntry(Level::info, "late", {}, MarchFirst() + 14h + 29min + 59s);
  // The local time at MarchFirst() is 09:30, so adding 14h 30min gives exactly midnight, the first
  // moment of March 2nd.
  auto day2 = MakeEntry(Level::info, "second", {}, MarchFirst() + 14h + 30min);
  WriteEntry(w, day1);
  WriteEntry(w, late);
  WriteEntry(w, day2);

  auto f1 = tmp.path() / "log" / "app.log.20250301.log";
  auto f2 = tmp.path() / "log" / "app.log.20250302.log";
  EXPECT_EQ(w.PathFor(day1), f1);
  EXPECT_EQ(w.PathFor(day2), f2);
  // The file equals the formatted texts joined as they are, so the writer adds no separator and
  // the line end has to come from FormatJson.
  EXPECT_EQ(ReadFile(f1), logging::FormatJson(day1) + logging::FormatJson(late));
  EXPECT_EQ(ReadFile(f2), logging::FormatJson(day2));
  EXPECT_FALSE(fs::exists(base)) << "no link or file under the base name itself";
  EXPECT_EQ(errors.str(), "");
#ifndef _WIN32
  // Masking with perms::all keeps the nine read, write and execute bits and drops others, such as
  // a set-group-ID bit inherited from the parent directory.
  EXPECT_EQ(fs::status(tmp.path() / "log").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(f1).permissions() & fs::perms::all, fs::perms(0644));
#endif
}

TEST(DailyFileWriter, ReopeningAppends) {
  TempDir tmp;
  auto base = tmp.path() / "app.log";
  auto a = MakeEntry(Level::info, "before restart");
  auto b = MakeEntry(Level::error, "after restart");
  {
    // The inner scope destroys the first writer before the second one opens the same file, as a
    // restart would.
    logging::DailyFileWriter w(base);
    WriteEntry(w, a);
  }
  logging::DailyFileWriter w(base);
  WriteEntry(w, b);
  EXPECT_EQ(ReadFile(tmp.path() / "app.log.20250301.log"), logging::FormatJson(a) + logging::FormatJson(b));
}

TEST(DailyFileWriter, OpeningADayRemovesExpiredDayFiles) {
  TempDir tmp;
  auto dir = tmp.path();
  // Ages count back from the real clock, because the sweep judges modification time and not the
  // date in the name: of two February files the one aged 8 days goes and the one aged 6 days
  // stays.
  auto now = fs::file_time_type::clock::now();
  struct File {
    std::string name;
    fs::file_time_type::duration age;
    bool kept;
  } files[] = {
      {"app.log.20250201.log", std::chrono::hours(24 * 8), false},
      {"app.log.20250202.log", std::chrono::hours(24 * 6), true},
      {"app.log.2025020.log", std::chrono::hours(24 * 8), true},  // not a day file
      {"other.log.20250201.log", std::chrono::hours(24 * 8), true},
      {"app.log", std::chrono::hours(24 * 8), true},
  };
  for (const auto& f : files) {
    // The temporary stream closes at the end of this statement. Were it still open, a later flush
    // could reset the modification time set on the next line.
    std::ofstream(dir / f.name) << "old\n";
    fs::last_write_time(dir / f.name, now - f.age);
  }
  logging::DailyFileWriter w(dir / "app.log");
  WriteEntry(w, MakeEntry(Level::info, "today"));
  for (const auto& f : files) EXPECT_EQ(fs::exists(dir / f.name), f.kept) << f.name;

  // Only an opening sweeps: a file that expires while the day's file stays open is left
  // until the next day's file is opened.
  std::ofstream(dir / "app.log.20250203.log") << "old\n";
  // Nine days is beyond the default retention, so the file survives the next write just because
  // that write opens nothing.
  fs::last_write_time(dir / "app.log.20250203.log", now - std::chrono::hours(24 * 9));
  WriteEntry(w, MakeEntry(Level::info, "same day"));
  EXPECT_TRUE(fs::exists(dir / "app.log.20250203.log"));
  WriteEntry(w, MakeEntry(Level::info, "next day", {}, MarchFirst() + 24h));
  EXPECT_FALSE(fs::exists(dir / "app.log.20250203.log"));
}

// Another program may move or delete the day's file while it is open here (an archiver, a
// second copy of the service sweeping old days): the system allows it and writing goes on.
TEST(DailyFileWriter, OpenDayFileCanBeMovedAndRemovedMeanwhile) {
  TempDir tmp;
  std::ostringstream errors;
  logging::DailyFileWriter w(tmp.path() / "app.log", {.errors = &errors});
  auto a = MakeEntry(Level::info, "a");
  auto b = MakeEntry(Level::info, "b");
  WriteEntry(w, a);
  const auto moved = tmp.path() / "archived.log";
  std::error_code ec;
  // The writer still has this file open. On Windows such a rename succeeds only if the file was
  // opened with delete sharing.
  fs::rename(tmp.path() / "app.log.20250301.log", moved, ec);
  ASSERT_FALSE(ec) << ec.message();
  // The open handle follows the file to its new name, so b lands in archived.log and no new file
  // for March 1st is needed.
  WriteEntry(w, b);
  EXPECT_EQ(ReadFile(moved), logging::FormatJson(a) + logging::FormatJson(b));
  fs::remove(moved, ec);
  ASSERT_FALSE(ec) << ec.message();
  WriteEntry(w, MakeEntry(Level::info, "next day", {}, MarchFirst() + 24h));
  EXPECT_TRUE(fs::exists(tmp.path() / "app.log.20250302.log"));
  EXPECT_EQ(errors.str(), "");
}

TEST(DailyFileWriter, RetentionIsConfigurable) {
  TempDir tmp;
  auto old = tmp.path() / "app.log.20250228.log";
  std::ofstream(old) << "old\n";
  // Two hours is far inside the default retention, so the removal below can come only from the
  // one-hour setting.
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));
  logging::DailyFileWriter w(tmp.path() / "app.log", {.retention = std::chrono::hours(1)});
  WriteEntry(w, MakeEntry(Level::info, "today"));
  EXPECT_FALSE(fs::exists(old));
}

TEST(DailyFileWriter, FailureIsReportedNotThrown) {
  TempDir tmp;
  // A plain file where the directory should be.
  std::ofstream(tmp.path() / "log") << "in the way\n";
  std::ostringstream errors;
  logging::DailyFileWriter w(tmp.path() / "log" / "app.log", {.errors = &errors});
  EXPECT_NO_THROW(WriteEntry(w, MakeEntry(Level::info, "a")));
  EXPECT_NO_THROW(WriteEntry(w, MakeEntry(Level::info, "b")));
  auto lines = Lines(errors.str());
  // Two failed writes give two lines: the second attempt is reported again rather than being
  // dropped silently.
  ASSERT_EQ(lines.size(), 2u) << errors.str();
  EXPECT_NE(lines[0].find("log"), std::string::npos);
}

TEST(DailyFileWriter, ConcurrentWritersLeaveWholeLines) {
  TempDir tmp;
  logging::DailyFileWriter w(tmp.path() / "app.log");
  constexpr int kThreads = 8, kPerThread = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable t is copied because it changes while the threads run. The writer can be
    // captured by reference since all threads are joined before it is destroyed.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Half of the entries fall on the next day, so threads race over the switch too.
        auto when = MarchFirst() + (i % 2 ? 24h : 0h);
        // Each thread repeats one letter of its own, a to h, 200 times, so text mixed in from
        // another thread shows up as a different letter.
        auto e = MakeEntry(Level::info, std::string(200, static_cast<char>('a' + t)), {{"i", i}}, when);
        WriteEntry(w, e);
      }
    });
  }
  for (auto& th : threads) th.join();
  size_t total = 0;
  for (const char* name : {"app.log.20250301.log", "app.log.20250302.log"}) {
    for (const auto& line : Lines(ReadFile(tmp.path() / name))) {
      ++total;
      auto msg = line.find("\"msg\":\"");
      ASSERT_NE(msg, std::string::npos) << line;
      // The marker "msg":" is 7 characters long, so the message starts 7 past its position.
      std::string text = line.substr(msg + 7, 200);
      EXPECT_EQ(text, std::string(200, text[0])) << line;
      EXPECT_EQ(line.back(), '}');
    }
  }
  // 8 threads with 300 entries each make 2400 lines over both files; a lost entry would lower the
  // count. It also covers entries written after the writer has gone back from March 2nd to March
  // 1st.
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
