#include "orm/trace.hpp"

#include "orm/naming.hpp"
#include "orm/placeholders.hpp"
#include "platform/clock.hpp"
#include "platform/console_sink.hpp"
#include "platform/console_text.hpp"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <ctime>
#include <memory>
#include <mutex>

namespace orm {
namespace {

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kMagenta = "\x1b[35m";
constexpr const char* kRedBold = "\x1b[31;1m";
constexpr const char* kBlueBold = "\x1b[34;1m";
constexpr const char* kMagentaBold = "\x1b[35;1m";

struct State {
  std::atomic<std::ostream*> out{&platform::Out()};
  std::atomic<int64_t> slow_ns{1'000'000'000};
  std::mutex redact_mu;  // guards redact
  std::shared_ptr<const Redactor> redact;
  // Held while an entry is written, so that once SetTraceOutput returns the old stream is
  // no longer in use.
  std::mutex out_mu;
};

State& state() {
  static State s;
  return s;
}

std::shared_ptr<const Redactor> current_redactor() {
  State& s = state();
  std::lock_guard lock(s.redact_mu);
  return s.redact;
}

void Emit(const std::string& entry) {
  State& s = state();
  std::lock_guard lock(s.out_mu);
  if (std::ostream* out = s.out.load()) platform::Write(*out, entry);
}

// The first line shared by every entry: "\r\n<local time> <colour><file:line>".
void Head(std::string& e, const char* colour, const std::source_location& loc) {
  e += "\r\n";
  e += platform::LocalClockText(std::chrono::system_clock::now());
  e += ' ';
  e += colour;
  e += loc.file_name();
  e += ':';
  fmt::format_to(std::back_inserter(e), "{}", loc.line());
}

// A duration as a short text: 1s, 250ms, 0s.
std::string DurationText(int64_t ns) {
  if (ns == 0) return "0s";
  if (ns % 1'000'000'000 == 0) return fmt::format("{}s", ns / 1'000'000'000);
  if (ns % 1'000'000 == 0) return fmt::format("{}ms", ns / 1'000'000);
  if (ns % 1'000 == 0) return fmt::format("{}us", ns / 1'000);
  return fmt::format("{}ns", ns);
}

// `text` as platform::ConsoleText(text, Quotes::Kept) shows it, with each ' doubled, escaped
// straight into `out`. No escape contains a quote and a quote is never part of a UTF-8
// sequence, so escaping the pieces between the quotes gives the same bytes as escaping the
// whole and doubling its quotes afterwards.
void AppendSqlText(std::string& out, std::string_view text) {
  for (;;) {
    const size_t quote = text.find('\'');
    platform::AppendConsoleText(out, text.substr(0, quote), platform::Quotes::Kept);
    if (quote == std::string_view::npos) return;
    out += "''";
    text.remove_prefix(quote + 1);
  }
}

// Whether `key` occurs in `text`, ASCII case ignored. Runs on every text parameter of every
// traced statement, most of which never mention the key: a position is compared whole only
// when its first character matches.
bool MentionsFold(std::string_view text, std::string_view key) {
  if (key.empty()) return true;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const char first = lower(key[0]);
  for (size_t i = 0; i + key.size() <= text.size(); ++i)
    if (lower(text[i]) == first && EqualsFold(text.substr(i, key.size()), key)) return true;
  return false;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// End (one past the closing quote) of the JSON string literal opening at `p`, or npos.
size_t StringEnd(std::string_view t, size_t p) {
  for (size_t i = p + 1; i < t.size(); ++i) {
    if (t[i] == '\\') ++i;
    else if (t[i] == '"') return i + 1;
  }
  return std::string_view::npos;
}

}  // namespace

void SetTraceOutput(std::ostream* out) {
  State& s = state();
  std::lock_guard lock(s.out_mu);
  s.out.store(out);
}

void SetTraceRedactor(Redactor redact) {
  State& s = state();
  std::lock_guard lock(s.redact_mu);
  s.redact = redact ? std::make_shared<const Redactor>(std::move(redact)) : nullptr;
}

void SetSlowThreshold(std::chrono::nanoseconds threshold) { state().slow_ns.store(threshold.count()); }

bool TraceEnabled() { return state().out.load() != nullptr; }

std::string ExplainSql(std::string_view sql, const std::vector<DbValue>& params, const Redactor* redact) {
  std::string out;
  out.reserve(sql.size() + params.size() * 8);
  size_t next = 0;
  size_t from = 0;
  for (size_t i = 0; next < params.size() && (i = NextPlaceholder(sql, from)) != std::string_view::npos; from = i + 1) {
    out.append(sql.substr(from, i - from));
    const DbValue& v = params[next++];
    if (std::holds_alternative<std::monostate>(v)) {
      out += "NULL";
    } else if (auto* i = std::get_if<int64_t>(&v)) {
      fmt::format_to(std::back_inserter(out), "{}", *i);
    } else if (auto* d = std::get_if<double>(&v)) {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, *d);
      out.append(buf, r.ptr);
    } else {
      const std::string& raw = std::get<std::string>(v);
      std::string masked;
      std::string_view text = raw;
      if (redact && *redact) {
        masked = (*redact)(raw);
        text = masked;
      }
      // Postings reach the console here: no text may forge a line or send terminal sequences.
      out += '\'';
      AppendSqlText(out, text);
      out += '\'';
    }
  }
  out.append(sql.substr(from));
  return out;
}

void TraceStatement(const TraceEntry& entry) {
  if (!TraceEnabled()) return;
  auto redact = current_redactor();
  static const std::vector<DbValue> kNone;
  std::string sql = ExplainSql(entry.sql, entry.params ? *entry.params : kNone, redact.get());
  double ms = std::chrono::duration<double, std::milli>(entry.elapsed).count();
  std::string rows = entry.rows < 0 ? "-" : std::to_string(entry.rows);
  int64_t slow = state().slow_ns.load();

  std::string e;
  e.reserve(sql.size() + 128);
  if (!entry.error.empty()) {
    Head(e, kRedBold, entry.loc);
    e += ' ';
    e += kMagentaBold;
    e += entry.error;
    e += "\r\n";
    e += kReset;
    fmt::format_to(std::back_inserter(e), "{}[{:.3f}ms] {}[rows:{}]{} {}\n", kYellow, ms, kBlueBold, rows, kReset, sql);
  } else if (entry.elapsed.count() >= slow) {
    Head(e, kGreen, entry.loc);
    e += ' ';
    e += kYellow;
    e += "SLOW SQL >= " + DurationText(slow);
    e += "\r\n";
    e += kReset;
    fmt::format_to(std::back_inserter(e), "{}[{:.3f}ms] {}[rows:{}]{} {}{}\n", kRedBold, ms, kYellow, rows, kMagenta, sql,
                   kReset);
  } else {
    Head(e, kGreen, entry.loc);
    e += "\r\n";
    e += kReset;
    fmt::format_to(std::back_inserter(e), "{}[{:.3f}ms] {}[rows:{}]{} {}\n", kYellow, ms, kBlueBold, rows, kReset, sql);
  }
  Emit(e);
}

void TraceMessage(TraceLevel level, std::string_view message, std::source_location loc) {
  if (!TraceEnabled()) return;
  std::string e;
  Head(e, kGreen, loc);
  e += "\r\n";
  e += kReset;
  switch (level) {
    case TraceLevel::kInfo: e += kGreen; e += "[info] "; break;
    case TraceLevel::kWarn: e += kMagenta; e += "[warn] "; break;
    case TraceLevel::kError: e += kRed; e += "[error] "; break;
  }
  e += kReset;
  e += message;
  e += '\n';
  Emit(e);
}

std::string MaskJsonMembers(std::string_view text, std::string_view key) {
  // Cheap exit for the usual parameter, which never mentions the key.
  if (!MentionsFold(text, key)) return std::string(text);

  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    size_t end = StringEnd(text, i);
    if (end == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    std::string_view literal = text.substr(i, end - i);
    out.append(literal);
    i = end;
    if (!EqualsFold(literal.substr(1, literal.size() - 2), key)) continue;
    // A member name only when a colon follows; then mask a string value.
    size_t j = i;
    while (j < text.size() && IsSpace(text[j])) ++j;
    if (j >= text.size() || text[j] != ':') continue;
    ++j;
    while (j < text.size() && IsSpace(text[j])) ++j;
    if (j >= text.size() || text[j] != '"') continue;
    size_t value_end = StringEnd(text, j);
    if (value_end == std::string_view::npos) value_end = text.size();
    out.append(text.substr(i, j - i));
    out += "\"***\"";
    i = value_end;
  }
  return out;
}

}  // namespace orm
