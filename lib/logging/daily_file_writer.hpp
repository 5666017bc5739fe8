#pragma once
// Appends lines to one file per local day, "<base>.YYYYMMDD.log" (base "log/app.log" gives
// "log/app.log.20250301.log"), chosen from each entry's own date, so the first entry after
// midnight opens the new day's file. Whenever it opens a day's file it deletes the day
// files last modified longer ago than the retention. Failures are reported as one line on
// the error stream and never thrown: logging must not take the caller down.
//
// Thread-safe: `mu_` guards the open file and the day it belongs to, so a switch happens
// once and lines are never split.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "logging/entry.hpp"
#include "platform/append_file.hpp"

namespace logging {

class DailyFileWriter {
 public:
  struct Options {
    std::chrono::seconds retention = std::chrono::hours(24 * 7);
    std::ostream* errors = nullptr;  // where failures are reported; null means standard error
  };

  explicit DailyFileWriter(std::filesystem::path base) : DailyFileWriter(std::move(base), Options{}) {}
  DailyFileWriter(std::filesystem::path base, Options options);

  // Appends `line` (a whole line, with its line feed) to the file of `entry`'s local day.
  void Write(const Entry& entry, std::string_view line);

  // The file that holds the lines of the day `entry` falls on.
  std::filesystem::path PathFor(const Entry& entry) const;

 private:
  std::filesystem::path DayPath(int day) const;
  bool OpenDay(int day, const std::filesystem::path& path);
  void RemoveExpired(const std::filesystem::path& keep);
  void Report(const std::string& what);

  const std::filesystem::path base_;
  const Options options_;
  std::mutex mu_;
  platform::AppendFile file_;  // the open day's file
  int day_ = 0;      // its date as YYYYMMDD; 0 while none is open
};

}  // namespace logging
