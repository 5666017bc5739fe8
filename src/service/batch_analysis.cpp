// Batch analysis: chosen postings, or a task's undelivered ones, judged in the background
// with a progress event per finished posting.
#include <memory>
#include <mutex>
#include <stdexcept>

#include "dao/dao.hpp"
#include "internal/middleware/logger.hpp"
#include "judge/judge.hpp"
#include "pool/global_pool.hpp"
#include "events/texts.hpp"
#include "service/job_info_service.hpp"
#include "service/job_match_service.hpp"
#include "events/channel.hpp"

namespace service {

using middleware::Log;

namespace {

// Shared by the batch's work items; lives as long as the last of them.
struct Batch {
  std::vector<models::JobInfo> jobInfos;
  bool forceMatch = false;
  std::mutex mu;  // guards finishNum and errorCount
  int64_t finishNum = 0;
  int64_t errorCount = 0;
};

void RunItem(const std::shared_ptr<Batch>& batch, size_t i) {
  bool failed = false;
  try {
    failed = AiMatchOneJob(MatchMode::Batch, batch->jobInfos[i], batch->forceMatch) == MatchOutcome::Empty;
  } catch (const std::exception& e) {
    // A posting whose analysis throws still counts, as a failure, so progress reaches the total.
    Log.Error("AI分析失败:", e.what());
    failed = true;
  } catch (...) {
    Log.Error("AI分析失败:", "unknown failure");
    failed = true;
  }
  std::string progress;
  {
    std::lock_guard lock(batch->mu);
    ++batch->finishNum;
    if (failed) ++batch->errorCount;
    progress = events::BatchProgress(batch->finishNum, batch->jobInfos.size(), batch->errorCount);
  }
  events::ClientManagerObj.Broadcast(progress);
}

}  // namespace

void jobInfoServiceImpl::BatchAiMatchJob(const std::vector<int64_t>& ids, bool forceMatch) {
  // Only a Dify user needs the Dify address.
  if (std::string missing = judge::Current()->MissingBatchSetting(); !missing.empty())
    throw std::runtime_error(missing);
  auto batch = std::make_shared<Batch>();
  batch->jobInfos = dao::Db().Model<models::JobInfo>().Where("id in (?)", ids).Find<models::JobInfo>();
  batch->forceMatch = forceMatch;
  // The feeder may wait in Submit for a free worker; the request does not.
  std::string refused = pool::Background().Submit([batch] {
    for (size_t i = 0; i < batch->jobInfos.size(); ++i) {
      std::string err = pool::Submit([batch, i] { RunItem(batch, i); });
      if (!err.empty()) {
        Log.Error(err);
        events::ClientManagerObj.Broadcast(events::kBatchFailed);
        return;
      }
    }
  });
  if (!refused.empty()) throw std::runtime_error(refused);
}

void jobInfoServiceImpl::BatchAiMatchJobByTaskId(int64_t taskId) {
  std::vector<int64_t> ids =
      dao::Db().Table("job_infos").Where("task_id = ?", taskId).Where("delivered = ?", false).Pluck<int64_t>("id");
  BatchAiMatchJob(ids, false);
}

}  // namespace service
