#pragma once
// The record of every call to an AI service, and what the client reads of it.
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "dto/dto.hpp"
#include "models/ai_call.hpp"
#include "service/ai_replies.hpp"

namespace service {

// What a call is: which service ("coze", "dify", "openai"), what for ("jobmatch",
// "company") and, for a verdict, the posting's id.
struct AiCallTag {
  const char* service;
  const char* purpose;
  std::optional<int64_t> jobId;
};

// Stores one finished call. A record that cannot be written is logged and dropped: the
// call's own outcome never depends on it.
void StoreAiCall(const AiCallTag& tag, utils::Time sent, std::chrono::steady_clock::duration took,
                 const TokenUsage& usage, bool ok, const std::string& error);

// Runs `call(usage)` as one call to an AI service and records it: when it was sent, how long
// it took, the tokens it wrote into `usage` (also when it then failed), and whether it
// returned or threw, with the thrown text. The result or the exception goes on unchanged.
template <class F>
auto RecordAiCall(const AiCallTag& tag, F&& call) {
  const utils::Time sent = utils::Time::Now();
  const auto started = std::chrono::steady_clock::now();
  TokenUsage usage;
  auto took = [&] { return std::chrono::steady_clock::now() - started; };
  try {
    auto result = call(usage);
    StoreAiCall(tag, sent, took(), usage, true, {});
    return result;
  } catch (const std::exception& e) {
    StoreAiCall(tag, sent, took(), usage, false, e.what());
    throw;
  } catch (...) {
    StoreAiCall(tag, sent, took(), usage, false, "unknown failure");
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
