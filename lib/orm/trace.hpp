#pragma once
// The statement trace: every statement the layer runs is written to one output (standard
// output unless a test injects another), as two lines:
//     \r\n2024/05/06 07:08:09 /src/service/task.cpp:42\r\n[0.512ms] [rows:1] SELECT ...
// with the parameters written in place. A failed statement carries its error after the
// location, a slow one "SLOW SQL >= 1s"; each kind has its own ANSI colours. Messages of
// the layer itself have the same first line and "[info] ", "[warn] " or "[error] " on the
// second.
//
// Thread safety: every function here may be called from any thread. One entry is one
// write to the output under an internal lock, so entries never interleave.
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "orm/column.hpp"

namespace orm {

using Redactor = std::function<std::string(std::string_view)>;

// Where entries go; nullptr switches the trace off. The stream must outlive its use.
void SetTraceOutput(std::ostream* out);
// Applied to every text parameter as it is written into the trace (never to the values
// bound to the statement). An empty function removes it.
void SetTraceRedactor(Redactor redact);
// Statements that take at least this long are traced as slow (1s unless changed).
void SetSlowThreshold(std::chrono::nanoseconds threshold);

enum class TraceLevel { kInfo, kWarn, kError };
void TraceMessage(TraceLevel level, std::string_view message,
                  std::source_location loc = std::source_location::current());

// One finished (or failed) statement.
struct TraceEntry {
  std::string_view sql;
  const std::vector<DbValue>* params = nullptr;
  std::chrono::nanoseconds elapsed{};
  int64_t rows = -1;       // rows returned or changed; -1 when unknown
  std::string_view error;  // empty on success
  std::source_location loc;
};
void TraceStatement(const TraceEntry& entry);
bool TraceEnabled();

// The statement with its parameters in place of the `?`s: texts in single quotes (passed
// through the redactor when one is given, control characters and hidden code points
// escaped by platform::ConsoleText, a quote inside doubled), NULL, numbers bare.
std::string ExplainSql(std::string_view sql, const std::vector<DbValue>& params,
                       const Redactor* redact = nullptr);

// `text` with the value of every JSON member named `key` (ASCII case ignored) that holds a
// string replaced by "***". Texts that are not JSON pass through; only the string
// literals after the key are touched.
std::string MaskJsonMembers(std::string_view text, std::string_view key);

}  // namespace orm
