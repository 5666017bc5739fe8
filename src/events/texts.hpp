#pragma once
// The texts the services send on the event channel (events::ClientManagerObj); clients tell
// the events apart by them, so each is spelled in one place only.
#include <cstdint>
#include <string>
#include <string_view>

namespace events {

// Intake stored a posting.
inline constexpr std::string_view kJobSaved = "保存一个职位";
// A single analysis stored its verdict: a new one, or one reused from an earlier copy.
inline constexpr std::string_view kAnalysisDone = "AI分析完成";
inline constexpr std::string_view kAnalysisReused = "AI分析完成（复用历史结果）";
// A batch could not hand all its postings to the analysis pool.
inline constexpr std::string_view kBatchFailed = "ai分析过程出错";

// A batch finished one more posting: `finished` of `total`, `failed` of them failed.
inline std::string BatchProgress(int64_t finished, size_t total, int64_t failed) {
  return "ai完成一条数据的分析，进度：" + std::to_string(finished) + "/" + std::to_string(total) + "，失败数量：" +
         std::to_string(failed);
}

}  // namespace events
