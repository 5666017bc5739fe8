#pragma once
// Judging one posting against the user's profile with the chosen AI service (judge/), and
// storing the verdict.
#include <cstdint>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "judge/judge.hpp"
#include "models/job_info.hpp"

namespace service {

using judge::Input;

// The judges by the names the code and its tests knew before they had an interface: each
// returns the answer as the service gave it (Judgement::answer) and records its calls under
// the judged posting's id, when there is one, and under `purpose` ("jobmatch"; the
// self-check's test request is "selfcheck"). Failures are thrown.
struct JobMatchServiceImpl {
  const char* purpose = "jobmatch";
  // The chosen judge (judge::Current()).
  json::Value JobMatch(const Input& input, std::optional<int64_t> jobId = std::nullopt);
  json::Value JobMatchCoze(const Input& input, std::optional<int64_t> jobId = std::nullopt);
  json::Value JobMatchDify(const Input& input, std::optional<int64_t> jobId = std::nullopt);
  // Asks once more when a reply cannot be read as a verdict; a second such reply fails
  // with "AI返回格式错误". Never returns a verdict it could not read.
  json::Value JobMatchOpenAI(const Input& input, std::optional<int64_t> jobId = std::nullopt);
};

enum class MatchMode { Single, Batch };
enum class MatchOutcome { Skipped, Reused, Complete, Empty };

// The posting's text as the AI reads it; batch mode puts eight tabs after each line feed
// of the layout.
std::string JobText(const models::JobInfo& job, MatchMode mode);

// Analyses one posting: skips a judged one, reuses an earlier verdict of the same job,
// or asks the chosen judge; stores the verdict's columns and raises the task's counters under mu.
// Single mode reads the row by `job.Id` afresh and broadcasts the outcome.
MatchOutcome AiMatchOneJob(MatchMode mode, models::JobInfo job, bool force);

// The work item intake submits for a newly stored posting; logs "AI分析失败:" on failure.
// However it ends, the posting's analysis request (below) is removed.
void AiMatchOneJobWorkItem(int64_t jobId);

// Analysis requests (table analysis_requests): intake remembers, inside the posting's
// transaction, each posting whose analysis it starts; the work item forgets it when done.
void RememberAnalysis(int64_t jobId);
void ForgetAnalysis(int64_t jobId);
// At start-up: hands the remembered postings that still have no verdict to the analysis
// pool again, oldest first, from a background thread; forgets the others.
void ResumeAnalyses();

}  // namespace service
