// Intake of one posting from the client: task, repeat test, earlier copies, screening,
// storage, counters, analysis and the event for open clients.
#include <mutex>
#include <string>

#include "dao/dao.hpp"
#include "internal/middleware/logger.hpp"
#include "pool/global_pool.hpp"
#include "service/company_remark_service.hpp"
#include "events/texts.hpp"
#include "service/job_info_service.hpp"
#include "service/job_match_service.hpp"
#include "service/json_obj_service.hpp"
#include "service/screening_rules.hpp"
#include "service/screening_service.hpp"
#include "service/task_service.hpp"
#include "events/channel.hpp"
#include "timestamp/time.hpp"

namespace service {

using middleware::Log;

namespace {

using screening::Contains;

// The screening rules mark a posting as delivered, each hit logged with its reason and
// kept in `reasons`. Screening never drops a posting. First the company's remarks, the
// recruiter's activity and anonymous companies:
void ScreenByCompany(models::JobInfo& posting, const std::vector<models::CompanyRemark>& remarks,
                     ScreeningReasons& reasons) {
  for (const auto& r : remarks) {
    if (!screening::SameCompany(r.CompanyName, posting.BossName)) continue;
    if (posting.Remark.empty()) {
      posting.Remark = r.Remark;
    } else if (!Contains(posting.Remark, r.Remark)) {
      posting.Remark += "，" + r.Remark;
    }
    if (r.Block) {
      Log.Error("屏蔽职位：", posting.BossName, "原因：公司在黑名单中");
      posting.Delivered = true;
      reasons.Add(kRuleBlacklist, posting.BossName);
    }
  }
  if (screening::StaleActivity(posting.BossActiveTime)) {
    Log.Error("屏蔽职位：", posting.BossActiveTime, "原因：职位活跃时间包含年、月、周");
    posting.Delivered = true;
    reasons.Add(kRuleActivity, posting.BossActiveTime);
  }
  if (screening::AnonymousCompany(posting.BossName)) {
    Log.Error("屏蔽职位：", posting.BossName, "原因：职位名包含某");
    posting.Delivered = true;
    reasons.Add(kRuleAnonymous, posting.BossName);
  }
}

// then the profile's exclusion words, each of which can hit.
void ScreenByExclusions(models::JobInfo& posting, const std::optional<std::vector<std::string>>& exclusions,
                        ScreeningReasons& reasons) {
  if (!exclusions) return;
  for (const auto& word : *exclusions) {
    if (screening::ExcludedBy(posting.JobName, word)) {
      Log.Error("屏蔽职位：", word, "原因：职位名包含 ", word);
      posting.Delivered = true;
      reasons.Add(kRuleExclusion, word);
    }
  }
}

// Stores the posting unless its task already holds it, numbering it among the copies of
// its job and screening it, remembers an analysis asked for, and updates its task's
// counters. Runs whole or not at all: a posting stored without its counts or its analysis
// request would turn the client's retry into a repeat, so it would never be counted nor
// analysed. Returns false for a repeat.
bool StoreUnlessRepeated(models::JobInfo& posting, bool needAiAnalysis) {
  orm::Database& db = dao::Db();
  bool stored = false;
  db.Transaction([&] {
    int64_t repeats = db.Table("job_infos")
                          .Where("task_id = ?", posting.TaskId)
                          .Where("job_name = ?", posting.JobName)
                          .Where("salary = ?", posting.Salary)
                          .Where("boss_name = ?", posting.BossName)
                          .Count();
    if (repeats > 0) return;  // the client posts each job once per task

    ScreeningReasons reasons;
    models::JobInfo earlier;
    bool seen = db.Model<models::JobInfo>()
                    .Where("job_name= ?", posting.JobName)
                    .Where("boss_name= ?", posting.BossName)
                    .Where("desc= ?", posting.Desc)
                    .Order("created_at desc")
                    .First(earlier);
    if (seen && earlier.Id != 0) {
      Log.Info("已存在职位：", earlier.JobName);
      posting.Frequent = earlier.Frequent + 1;
      posting.Remark = earlier.Remark;
      posting.Delivered = earlier.Delivered;
      // A mark the earlier copy got from screening says so on this copy too.
      if (earlier.Delivered && screeningServiceImpl{}.HasReasons(earlier.Id))
        reasons.Add(kRuleInherited, std::to_string(earlier.Id));
    } else {
      posting.Frequent = 1;
      posting.Delivered = false;
    }

    ScreenByCompany(posting, companyRemarkServiceImpl{}.GetAllCompanyRemark(), reasons);
    // Without a saved profile nothing is stored: this throws before the insert.
    ScreenByExclusions(posting, jsonObjServiceImpl{}.GetMyInfo().JobExclusion, reasons);

    db.Create(posting);
    screeningServiceImpl{}.StoreReasons(posting.Id, posting.CreatedAt, reasons);  // after the insert it belongs to
    if (needAiAnalysis) RememberAnalysis(posting.Id);

    taskServiceImpl tasks;
    models::Task task = tasks.GetById(posting.TaskId);
    if (task.Id != 0) {
      task.TotalNum = jobInfoServiceImpl{}.GetTotalCountByTaskId(task.Id);
      // A first-seen posting with analysis asked for counts as new, and as a suggestion
      // when it arrives marked suggested (its analysis works on its own copy of the row).
      const bool first_seen = needAiAnalysis && posting.Frequent == 1;
      if (first_seen) task.NewNum += 1;
      if (first_seen && posting.Suggest) {
        task.SuggestNum += 1;
        task.CurrentSuggestNum = jobInfoServiceImpl{}.GetCurrentSuggestNumByTaskId(task.Id);
        tasks.UpdateTask(task, {"total_num", "current_suggest_num"});
      } else {
        tasks.UpdateTask(task, {"total_num"});
      }
    }
    stored = true;
  });
  return stored;
}

}  // namespace

void jobInfoServiceImpl::AddAndUpdateFrequentAndAiMatch(models::JobInfo& posting, bool needAiAnalysis) {
  // A client clock far ahead would keep the posting first in every newest-first list and
  // the source of every later copy's data: such a time is stamped on insert instead.
  if (posting.CreatedAt > timestamp::Time::Now().AddDays(1)) posting.CreatedAt = timestamp::Time();
  taskServiceImpl tasks;
  {
    // The task's counters are read and written back under mu. It also makes the day's
    // task once: found or created before the transaction, the task stays when the
    // posting cannot be stored.
    std::lock_guard lock(mu);
    if (posting.TaskId == 0) {
      models::Task today = tasks.GetTodayTask();
      if (today.Id != 0) {
        posting.TaskId = today.Id;
      } else {
        models::Task created;
        created.Name = timestamp::Time::Now().DateText();
        tasks.AddTask(created);
        posting.TaskId = created.Id;
      }
    }
    if (!StoreUnlessRepeated(posting, needAiAnalysis)) return;
  }

  if (!needAiAnalysis) {
    events::ClientManagerObj.Broadcast(events::kJobSaved);
    return;
  }

  int64_t id = posting.Id;
  if (std::string err = pool::Submit([id] { AiMatchOneJobWorkItem(id); }); !err.empty()) {
    Log.Error(err);  // overloaded: the posting stays unanalysed
    ForgetAnalysis(id);
  }
  events::ClientManagerObj.Broadcast(events::kJobSaved);
}

}  // namespace service
