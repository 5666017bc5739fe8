#pragma once
// The record of every call to an AI service, and what the client reads of it.
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "dto/dto.hpp"
#include "judge/replies.hpp"
#include "models/ai_call.hpp"

namespace service {

// What a call is: which service ("coze", "dify", "openai"), what for ("jobmatch",
// "company") and, for a verdict, the posting's id.
struct AiCallTag {
  const char* service;
  const char* purpose;
  std::optional<int64_t> jobId;
};

// What a call tells its record beyond returning or throwing.
struct CallReport {
  judge::TokenUsage usage;  // the tokens the service reported, also for a call that then failed
  std::string failure;      // why a reply the caller still goes on with is a failed call; empty if none
};

// Stores one finished call. A record that cannot be written is logged and dropped: the
// call's own outcome never depends on it.
void StoreAiCall(const AiCallTag& tag, timestamp::Time sent, std::chrono::steady_clock::duration took,
                 const judge::TokenUsage& usage, bool ok, const std::string& error);

// Runs `call(report)` as one call to an AI service and records it: when it was sent, how long
// it took, what it wrote into `report`, and whether it failed (it threw, or returned with a
// failure in the report), with the failure's text. The result or the exception goes on
// unchanged.
template <class F>
auto RecordAiCall(const AiCallTag& tag, F&& call) {
  const timestamp::Time sent = timestamp::Time::Now();
  const auto started = std::chrono::steady_clock::now();
  CallReport report;
  auto took = [&] { return std::chrono::steady_clock::now() - started; };
  try {
    auto result = call(report);
    StoreAiCall(tag, sent, took(), report.usage, report.failure.empty(), report.failure);
    return result;
  } catch (const std::exception& e) {
    StoreAiCall(tag, sent, took(), report.usage, false, e.what());
    throw;
  } catch (...) {
    StoreAiCall(tag, sent, took(), report.usage, false, "unknown failure");
    throw;
  }
}

struct aiCallServiceImpl {
  // One entry per local calendar day of the last `days` days (today and the days before it)
  // that had calls, oldest first.
  std::vector<dto::AiCallDay> GetSummary(int64_t days);
  // One page of the calls, newest first, and how many there are. Page below 1 is the first
  // page; a limit of 0 lists none, a negative one all.
  dto::AiCallPage GetPage(const dto::AiCallSearchParam& search);
};

}  // namespace service
