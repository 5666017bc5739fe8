#pragma once
// A structured logger. Each entry is written as one text line to the console and then
// appended to a text file, and (levels panic to debug) as one JSON line to a daily file.
//
//   logger.Info("open ", path, " failed: ", error);
//   logger.WithFields({{"status_code", 200}, {"client_ip", ip}}).Info();
//
// Thread-safe: `mu_` guards the outputs and serialises whole entries, so lines from
// different threads never interleave. The daily writer has its own lock inside.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include "logging/entry.hpp"
#include "logging/level.hpp"
#include "logging/sprint.hpp"

namespace logging {

struct LoggerOptions {
  Level level = Level::debug;  // entries less severe than this are dropped
  std::ostream* console = nullptr;  // the text lines; null means the console's standard output
  std::ostream* errors = nullptr;   // reports of failed writes; null means standard error
  // Appended to after the console, opened once here; empty for none.
  std::filesystem::path text_file;
  // Base of the daily JSON files ("<base>.YYYYMMDD.log"); empty for none.
  std::filesystem::path daily_base;
  std::chrono::seconds daily_retention = std::chrono::hours(24 * 7);
  // Tests pin the time and zone; by default the system clock and the machine's zone.
  std::function<std::chrono::system_clock::time_point()> clock;
  std::optional<std::chrono::seconds> utc_offset;
};

class FieldLogger;

class Logger {
 public:
  // Until configured, writes text lines of levels down to debug to the console only.
  Logger() noexcept = default;
  explicit Logger(LoggerOptions options);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Replaces the outputs. Returns why the text file could not be opened (none on success);
  // the logger then goes on without it and reports each line it could not append.
  std::error_code Configure(LoggerOptions options);
  std::error_code text_file_error() const;

  bool Enabled(Level level) const { return level <= level_.load(std::memory_order_relaxed); }

  // Writes `entry` as it is: its time is not replaced.
  void Write(Entry entry);
  // Writes an entry stamped with the current time. With `copies` > 1, that many identical
  // entries with one time stamp, formatted once and written to each output in one piece:
  // an entry owed once per receiver costs about one entry's work.
  void Emit(Level level, std::string msg, Fields fields = {}, size_t copies = 1);

  template <typename... Parts>
  void Log(Level level, const Parts&... parts) {
    if (Enabled(level)) Emit(level, Sprint(parts...));
  }
  template <typename... Parts>
  void Error(const Parts&... parts) { Log(Level::error, parts...); }
  template <typename... Parts>
  void Warn(const Parts&... parts) { Log(Level::warning, parts...); }
  template <typename... Parts>
  void Info(const Parts&... parts) { Log(Level::info, parts...); }
  template <typename... Parts>
  void Debug(const Parts&... parts) { Log(Level::debug, parts...); }
  template <typename... Parts>
  void Trace(const Parts&... parts) { Log(Level::trace, parts...); }

  // An entry builder carrying `fields`: WithFields({{"key", value}}).Info("message").
  FieldLogger WithFields(Fields fields);

 private:
  struct State;
  void WriteLocked(Entry& entry, size_t copies = 1);

  mutable std::mutex mu_;
  std::atomic<Level> level_{Level::debug};
  // Owned; guarded by mu_; null until configured.
  State* state_ = nullptr;
};

// Entries with a fixed set of fields, written through the logger it came from.
class FieldLogger {
 public:
  FieldLogger(Logger& logger, Fields fields) : logger_(logger), fields_(std::move(fields)) {}

  template <typename... Parts>
  void Log(Level level, const Parts&... parts) {
    if (logger_.Enabled(level)) logger_.Emit(level, Sprint(parts...), fields_);
  }
  template <typename... Parts>
  void Error(const Parts&... parts) { Log(Level::error, parts...); }
  template <typename... Parts>
  void Warn(const Parts&... parts) { Log(Level::warning, parts...); }
  template <typename... Parts>
  void Info(const Parts&... parts) { Log(Level::info, parts...); }
  template <typename... Parts>
  void Debug(const Parts&... parts) { Log(Level::debug, parts...); }

 private:
  Logger& logger_;
  Fields fields_;
};

inline FieldLogger Logger::WithFields(Fields fields) { return FieldLogger(*this, std::move(fields)); }

}  // namespace logging
