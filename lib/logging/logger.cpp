/*
 * Sends each entry to the console, the text file and the daily file under one lock. Configure
 * builds a complete State aside and swaps it in, so a writer sees either the old outputs or the
 * new ones, never a mixture. Write and Emit differ in who supplies the time; both end in
 * WriteLocked, which must be called with mu_ held.
 */
#include "logging/logger.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "logging/daily_file_writer.hpp"
#include "logging/json_format.hpp"
#include "logging/text_format.hpp"
#include "platform/append_file.hpp"
#include "platform/console_sink.hpp"

namespace logging {

struct Logger::State {
  LoggerOptions options;
  platform::AppendFile text;
  std::error_code text_error;  // why `text` could not be opened
  std::unique_ptr<DailyFileWriter> daily;
};

// The error is dropped here, but text_file_error still returns it.
Logger::Logger(LoggerOptions options) { Configure(std::move(options)); }

// Takes no lock, so no other thread may still be using the logger.
Logger::~Logger() { delete state_; }

std::error_code Logger::Configure(LoggerOptions options) {
  auto state = std::make_unique<State>();
  // Files are opened before the lock is taken, so other threads can go on logging to the old
  // outputs meanwhile.
  if (!options.text_file.empty()) state->text_error = state->text.Open(options.text_file);
  if (!options.daily_base.empty())
    state->daily = std::make_unique<DailyFileWriter>(
        options.daily_base, DailyFileWriter::Options{options.daily_retention, options.errors});
  // Copied out first, because options is moved from on the next line.
  Level level = options.level;
  state->options = std::move(options);
  auto error = state->text_error;
  std::unique_ptr<State> old;
  {
    std::lock_guard lock(mu_);
    // The old state is handed to a pointer declared outside the locked block, so its files are
    // closed after the lock is released.
    old.reset(std::exchange(state_, state.release()));
    level_.store(level, std::memory_order_relaxed);
  }
  return error;
}

std::error_code Logger::text_file_error() const {
  std::lock_guard lock(mu_);
  return state_ ? state_->text_error : std::error_code();
}

void Logger::Write(Entry entry) {
  if (!Enabled(entry.level)) return;
  std::lock_guard lock(mu_);
  WriteLocked(entry);
}

void Logger::Emit(Level level, std::string msg, Fields fields, size_t copies) {
  if (!Enabled(level) || copies == 0) return;
  std::lock_guard lock(mu_);
  Entry entry;
  // The clock runs under the lock, so stamps are taken in the order entries are written. A custom
  // clock must not log through this logger, as the mutex is not recursive.
  entry.time = state_ && state_->options.clock ? state_->options.clock() : std::chrono::system_clock::now();
  entry.level = level;
  entry.msg = std::move(msg);
  entry.fields = std::move(fields);
  WriteLocked(entry, copies);
}

namespace {

std::string Repeated(const std::string& line, size_t copies) {
  if (copies == 1) return line;
  std::string out;
  out.reserve(line.size() * copies);
  for (size_t i = 0; i < copies; ++i) out += line;
  return out;
}

}  // namespace

void Logger::WriteLocked(Entry& entry, size_t copies) {
  if (!state_) {
    platform::Print(Repeated(FormatText(entry), copies));
    return;
  }
  State& s = *state_;
  // An offset set on the entry wins. Filling it in here gives the text and JSON forms the same
  // zone.
  if (!entry.utc_offset) entry.utc_offset = s.options.utc_offset;
  std::string line = Repeated(FormatText(entry), copies);
  platform::Write(s.options.console ? *s.options.console : platform::Out(), line);
  if (!s.options.text_file.empty()) {
    // If the file never opened, the original reason is reported again for each write.
    std::error_code ec = s.text.is_open() ? s.text.Write(line) : s.text_error;
    if (ec) {
      platform::Write(s.options.errors ? *s.options.errors : platform::Err(),
                      fmt::format("log: cannot append to {}: {}\n", s.options.text_file.string(), ec.message()));
    }
  }
  // Lower enum values are more severe, so this leaves out only trace.
  if (s.daily && entry.level <= Level::debug) s.daily->Write(entry, Repeated(FormatJson(entry), copies));
}

}  // namespace logging
