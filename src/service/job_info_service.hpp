#pragma once
// Stored job postings: intake, search, updates, the auto-apply queue and batch analysis.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dto/dto.hpp"
#include "models/job_info.hpp"

namespace service {

struct jobInfoServiceImpl {
  // ---- intake ----
  // Stores one posting under its task (today's when taskId is 0) unless the task already
  // holds it, numbers repeats, screens it, updates the task's counters, starts its
  // analysis when asked and tells the clients.
  void AddAndUpdateFrequentAndAiMatch(models::JobInfo& posting, bool needAiAnalysis);

  // ---- search ----
  dto::JobInfoPage GetJobInfoPage(const dto::JobInfoSearchParam& search);

  // ---- updates and the auto-apply queue ----
  std::vector<models::JobInfo> GetListByTaskId(int64_t taskId);
  void UpdateRemark(const std::string& remark, int64_t id);
  void BatchUpdateDelivered(bool value, const std::vector<int64_t>& ids);
  void BatchSetAiComplete(const std::vector<int64_t>& ids, bool complete);
  void BatchDelete(const std::vector<int64_t>& ids);
  void BatchUpdateAutoApply(const std::vector<int64_t>& ids);
  // Queued within the last 2 hours and not delivered.
  std::vector<models::JobInfo> GetAutoApplyList();
  // A queued posting by id whatever its age; an empty record (id 0) when none.
  models::JobInfo GetAutoApplyJobInfoById(int64_t id);
  void UpdateGreetingUrl(int64_t id, const std::string& greetingUrl);
  void AutoApplySuccess(int64_t id, int64_t autoApply);
  // Counts behind the task counters.
  int64_t GetTotalCountByTaskId(int64_t taskId);
  int64_t GetCurrentSuggestNumByTaskId(int64_t taskId);

  // ---- reads behind the screening reasons ----
  // The postings of `ids` that exist, in no particular order.
  std::vector<models::JobInfo> GetByIds(const std::vector<int64_t>& ids);
  // Calls `visit` with the job and company name of each posting created at or after `from`
  // and before `to` (stored time texts), newest first; reads only those two columns.
  void ForEachNameCreatedBetween(const std::string& from, const std::string& to,
                                 const std::function<void(std::string_view jobName, std::string_view bossName)>& visit);
  // ---- batch analysis ----
  // Loads the postings and starts their analysis in the background; returns at once.
  void BatchAiMatchJob(const std::vector<int64_t>& ids, bool forceMatch);
  // Every undelivered posting of the task, without force.
  void BatchAiMatchJobByTaskId(int64_t taskId);
};

}  // namespace service
