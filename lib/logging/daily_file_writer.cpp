/*
 * Routes each line to the file of its entry's own day and prunes old files when a file is opened.
 * Write works out the day, OpenDay switches files if it differs from the open one, and
 * RemoveExpired then scans the directory. These steps share file_ and day_, so OpenDay must run
 * with mu_ held. A failure ends in Report and the line is dropped, not queued.
 */
#include "logging/daily_file_writer.hpp"

#include <fmt/format.h>

#include "logging/civil_time.hpp"
#include "platform/console_sink.hpp"
#include "platform/directories.hpp"

namespace logging {

namespace {

// Packs the date into decimal digits: 1 March 2025 gives 2025 * 10000 + 3 * 100 + 1 = 20250301.
int DayNumber(const CivilTime& t) { return static_cast<int>(t.year * 10000 + t.month * 100 + t.day); }

// The day files of `base_name`: "<base_name>." followed by eight digits and ".log".
bool IsDayFileName(const std::string& name, const std::string& base_name) {
  constexpr std::string_view kSuffix = ".log";
  // An exact length makes the fixed offsets below valid: for base app.log, 7 + 1 + 8 + 4 = 20
  // characters, as in app.log.20250301.log.
  if (name.size() != base_name.size() + 1 + 8 + kSuffix.size()) return false;
  if (name.compare(0, base_name.size(), base_name) != 0 || name[base_name.size()] != '.') return false;
  for (size_t i = base_name.size() + 1; i < base_name.size() + 9; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return name.compare(base_name.size() + 9, kSuffix.size(), kSuffix) == 0;
}

}  // namespace

DailyFileWriter::DailyFileWriter(std::filesystem::path base, Options options)
    : base_(std::move(base)), options_(options) {}

std::filesystem::path DailyFileWriter::PathFor(const Entry& entry) const {
  return DayPath(DayNumber(ToCivil(entry.time, entry.utc_offset)));
}

std::filesystem::path DailyFileWriter::DayPath(int day) const {
  auto path = base_;
  // += extends the last path component; /= would start a new one below it.
  path += fmt::format(".{:08}.log", day);
  return path;
}

void DailyFileWriter::Write(const Entry& entry, std::string_view line) {
  int day = DayNumber(ToCivil(entry.time, entry.utc_offset));
  std::lock_guard lock(mu_);
  // A late entry from the previous day switches back to that day's file, and the next current one
  // switches forward again.
  if ((day != day_ || !file_.is_open()) && !OpenDay(day, DayPath(day))) return;
  if (auto ec = file_.Write(line)) Report(fmt::format("write {}: {}", DayPath(day_).string(), ec.message()));
}

bool DailyFileWriter::OpenDay(int day, const std::filesystem::path& path) {
  file_.Close();
  // Cleared before anything can fail, so after a failed open the next Write tries again.
  day_ = 0;
  if (auto ec = platform::MakeDirectories(path.parent_path())) {
    Report(fmt::format("mkdir {}: {}", path.parent_path().string(), ec.message()));
    return false;
  }
  if (auto ec = file_.Open(path)) {
    Report(fmt::format("open {}: {}", path.string(), ec.message()));
    return false;
  }
  day_ = day;
  RemoveExpired(path);
  return true;
}

void DailyFileWriter::RemoveExpired(const std::filesystem::path& keep) {
  namespace fs = std::filesystem;
  // A bare file name has an empty parent path, which cannot be listed, so the current directory is
  // named explicitly.
  fs::path dir = base_.has_parent_path() ? base_.parent_path() : fs::path(".");
  std::string base_name = base_.filename().string();
  auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    Report(fmt::format("list {}: {}", dir.string(), ec.message()));
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      Report(fmt::format("list {}: {}", dir.string(), ec.message()));
      return;
    }
    const fs::path& p = it->path();
    // The file just opened is kept whatever its age: opening an old day's file for a late entry
    // does not by itself renew its modification time.
    if (!IsDayFileName(p.filename().string(), base_name) || p.filename() == keep.filename()) continue;
    std::error_code file_ec;
    if (!it->is_regular_file(file_ec)) continue;
    auto modified = fs::last_write_time(p, file_ec);
    // A file whose time cannot be read is kept.
    if (file_ec || now - modified <= options_.retention) continue;
    // remove returns false without an error when the file is already gone, for example deleted by
    // another process, and that is not reported.
    if (!fs::remove(p, file_ec) && file_ec) Report(fmt::format("remove {}: {}", p.string(), file_ec.message()));
  }
}

void DailyFileWriter::Report(const std::string& what) {
  platform::Write(options_.errors ? *options_.errors : platform::Err(), "daily log: " + what + "\n");
}

}  // namespace logging
