// The analysis of one posting: skip, reuse an earlier verdict, or ask the AI service;
// store the verdict's columns and raise the task's counters.
#include <mutex>
#include <vector>

#include "dao/dao.hpp"
#include "internal/middleware/logger.hpp"
#include "judge/judge.hpp"
#include "models/analysis_request.hpp"
#include "pool/global_pool.hpp"
#include "events/texts.hpp"
#include "service/job_info_service.hpp"
#include "service/job_match_service.hpp"
#include "service/json_obj_service.hpp"
#include "service/task_service.hpp"
#include "events/channel.hpp"

namespace service {

using middleware::Log;

std::string JobText(const models::JobInfo& job, MatchMode mode) {
  // Batch texts put eight tabs after each line feed of the layout (not inside the description).
  const std::string nl = mode == MatchMode::Batch ? "\n\t\t\t\t\t\t\t\t" : "\n";
  std::string text;
  text.reserve(128 + job.Desc.size());
  text += "公司名称: " + job.BossName + nl;
  text += "公司地址：" + job.CompanyLocation + nl;
  text += "职位地址：" + job.JobAddressDesc + nl;
  text += "职位名称：" + job.JobName + nl;
  text += "薪资：" + job.Salary + nl;
  text += "职位描述：" + nl;
  text += job.Desc;
  return text;
}

namespace {

// A suggest verdict raises the task's counters and recounts its current suggestions.
// Runs under mu.
void CountSuggestion(const models::JobInfo& job) {
  taskServiceImpl tasks;
  models::Task task = tasks.GetById(job.TaskId);
  if (task.Id == 0) return;
  task.SuggestNum += 1;
  task.CurrentSuggestNum = jobInfoServiceImpl{}.GetCurrentSuggestNumByTaskId(task.Id);
  tasks.UpdateTask(task, {"current_suggest_num"});
}

// Stores the verdict's columns alone, so edits made meanwhile by requests survive, and
// counts a suggestion, the two whole or not at all: a posting judged but not counted
// would never be counted, since a judged posting is not judged again.
void StoreVerdict(const models::JobInfo& job) {
  std::unique_lock<std::mutex> counters;  // only a suggestion changes the task's counters
  if (job.Suggest) counters = std::unique_lock(mu);
  dao::Db().Transaction([&] {
    dao::Db()
        .Model<models::JobInfo>()
        .Where("id = ?", job.Id)
        .Updates({{"suggest", job.Suggest},
                  {"suggest_desc", job.SuggestDesc},
                  {"suggest_match", job.SuggestMatch},
                  {"ai_complete", job.AiComplete}});
    if (job.Suggest) CountSuggestion(job);
  });
}

}  // namespace

MatchOutcome AiMatchOneJob(MatchMode mode, models::JobInfo job, bool force) {
  orm::Database& db = dao::Db();
  const bool single = mode == MatchMode::Single;
  if (single) {
    models::JobInfo fresh;
    if (!db.Model<models::JobInfo>().Where("id = ?", job.Id).First(fresh)) return MatchOutcome::Skipped;
    job = std::move(fresh);
    if (job.AiComplete && !job.SuggestDesc.empty()) return MatchOutcome::Skipped;
  } else if (job.AiComplete && !force) {
    return MatchOutcome::Skipped;
  }

  orm::Query reuse = db.Model<models::JobInfo>();
  reuse.Where("job_name= ?", job.JobName).Where("boss_name= ?", job.BossName);
  if (single) reuse.Where("id != ?", job.Id).Where("ai_complete = ?", true).Where("suggest_desc != ?", "");
  reuse.Order("created_at desc");
  models::JobInfo earlier;
  bool found = reuse.First(earlier);
  if (found && !earlier.SuggestDesc.empty() && (single || !force)) {
    job.Suggest = earlier.Suggest;
    job.SuggestDesc = earlier.SuggestDesc;
    job.SuggestMatch = earlier.SuggestMatch;
    job.AiComplete = true;
    StoreVerdict(job);
    if (single) events::ClientManagerObj.Broadcast(events::kAnalysisReused);
    return MatchOutcome::Reused;
  }

  dto::MyInfo profile = jsonObjServiceImpl{}.GetMyInfo();
  Input input{profile.BasicInfo, profile.LimitInfo, JobText(job, mode)};
  const judge::Verdict verdict = judge::Current()->JudgePosting(input, "jobmatch", job.Id).verdict;
  job.Suggest = verdict.suggest;
  job.SuggestDesc = verdict.suggestDesc;
  job.SuggestMatch = verdict.suggestMatch;
  if (!job.SuggestDesc.empty()) job.AiComplete = true;
  StoreVerdict(job);
  if (single) events::ClientManagerObj.Broadcast(events::kAnalysisDone);
  return job.SuggestDesc.empty() ? MatchOutcome::Empty : MatchOutcome::Complete;
}

void AiMatchOneJobWorkItem(int64_t jobId) {
  try {
    models::JobInfo job;
    job.Id = jobId;
    AiMatchOneJob(MatchMode::Single, std::move(job), false);
  } catch (const std::exception& e) {
    Log.Error("AI分析失败:", e.what());
  } catch (...) {
    Log.Error("AI分析失败:", "unknown failure");
  }
  ForgetAnalysis(jobId);
}

void RememberAnalysis(int64_t jobId) {
  models::AnalysisRequest request;
  request.JobInfoId = jobId;
  dao::Db().Create(request);
}

void ForgetAnalysis(int64_t jobId) {
  try {
    dao::Db().Table("analysis_requests").Where("job_info_id = ?", jobId).Delete();
  } catch (const orm::DbError&) {
    // Traced; at worst the next start asks again, and a judged posting is skipped then.
  }
}

void ResumeAnalyses() {
  orm::Database& db = dao::Db();
  std::vector<int64_t> ids;
  try {
    // A request whose posting was deleted or has its verdict has nothing left to do.
    db.Exec(
        "DELETE FROM `analysis_requests` WHERE `job_info_id` NOT IN (SELECT `id` FROM `job_infos` WHERE "
        "coalesce(`ai_complete`, 0) = 0 OR coalesce(`suggest_desc`, '') = '')");
    ids = db.Model<models::AnalysisRequest>().Order("id asc").Pluck<int64_t>("job_info_id");
  } catch (const orm::DbError& e) {
    Log.Error("未完成的AI分析无法读取：", e.what());
    return;
  }
  if (ids.empty()) return;
  Log.Info("继续未完成的AI分析：", ids.size(), "个职位");
  // Submit waits while the pool is full: start-up must not.
  std::string err = pool::Background().Submit([ids = std::move(ids)] {
    for (int64_t id : ids) {
      if (std::string refused = pool::Submit([id] { AiMatchOneJobWorkItem(id); }); !refused.empty()) {
        Log.Error(refused);
        ForgetAnalysis(id);  // overloaded, as intake: the posting stays unanalysed
      }
    }
  });
  if (!err.empty()) Log.Error(err);
}

}  // namespace service
