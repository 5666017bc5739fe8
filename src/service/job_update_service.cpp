// Edits of stored postings, the auto-apply queue, and the counts behind the task counters.
//
// Edits the user makes are issued for the record type so that updated_at moves; the AI
// flag and the queue bookkeeping go to the bare table and leave updated_at alone.
#include "dao/dao.hpp"
#include "service/job_info_service.hpp"
#include "service/screening_service.hpp"
#include "timestamp/time.hpp"

namespace service {

namespace {

constexpr const char* kTable = "job_infos";
// A queued posting the client has not finished within this time drops out of the queue.
constexpr int64_t kAutoApplyWindowSeconds = 2 * 60 * 60;

}  // namespace

std::vector<models::JobInfo> jobInfoServiceImpl::GetListByTaskId(int64_t taskId) {
  return dao::Db().Where("task_id = ?", taskId).Find<models::JobInfo>();
}

void jobInfoServiceImpl::UpdateRemark(const std::string& remark, int64_t id) {
  dao::Db().Model<models::JobInfo>().Where("id = ?", id).Update("remark", remark);
}

void jobInfoServiceImpl::BatchUpdateDelivered(bool value, const std::vector<int64_t>& ids) {
  dao::Db().Model<models::JobInfo>().Where("id in (?)", ids).Update("delivered", value);
}

void jobInfoServiceImpl::BatchSetAiComplete(const std::vector<int64_t>& ids, bool complete) {
  dao::Db().Table(kTable).Where("id in (?)", ids).Update("ai_complete", complete);
}

void jobInfoServiceImpl::BatchDelete(const std::vector<int64_t>& ids) {
  // A posting's screening reasons go with it.
  orm::Database& db = dao::Db();
  db.Transaction([&] {
    db.Table(kTable).Where("id in (?)", ids).Delete();
    screeningServiceImpl{}.DeleteByJobIds(ids);
  });
}

void jobInfoServiceImpl::BatchUpdateAutoApply(const std::vector<int64_t>& ids) {
  // The flag and its date together: a flag with an old date would drop out of the queue.
  orm::Database& db = dao::Db();
  db.Transaction([&] {
    db.Table(kTable).Where("id in (?)", ids).Update("auto_apply", 1);
    db.Table(kTable).Where("id in (?)", ids).Update("auto_apply_date", timestamp::Time::Now());
  });
}

std::vector<models::JobInfo> jobInfoServiceImpl::GetAutoApplyList() {
  // Stored dates are text, so the window's start is compared in the same text form.
  std::string window_start = timestamp::Time::Now().AddSeconds(-kAutoApplyWindowSeconds).DbText();
  return dao::Db()
      .Where("auto_apply = ?", 1)
      .Where("delivered = ?", false)
      .Where("auto_apply_date > ?", window_start)
      .Find<models::JobInfo>();
}

models::JobInfo jobInfoServiceImpl::GetAutoApplyJobInfoById(int64_t id) {
  models::JobInfo job;
  dao::Db().Where("auto_apply = ?", 1).Where("id = ?", id).First(job);
  return job;
}

void jobInfoServiceImpl::UpdateGreetingUrl(int64_t id, const std::string& greetingUrl) {
  dao::Db().Model<models::JobInfo>().Where("id = ?", id).Update("greeting_url", greetingUrl);
}

void jobInfoServiceImpl::AutoApplySuccess(int64_t id, int64_t autoApply) {
  models::JobInfo job;
  if (!dao::Db().Where("id = ?", id).First(job)) return;
  // Only these two columns: a verdict stored meanwhile by a background analysis survives.
  dao::Db().Model<models::JobInfo>().Where("id = ?", job.Id).Updates({{"delivered", true}, {"auto_apply", autoApply}});
}

int64_t jobInfoServiceImpl::GetTotalCountByTaskId(int64_t taskId) {
  return dao::Db().Table(kTable).Where("task_id = ?", taskId).Count();
}

int64_t jobInfoServiceImpl::GetCurrentSuggestNumByTaskId(int64_t taskId) {
  return dao::Db()
      .Table(kTable)
      .Where("task_id = ?", taskId)
      .Where("frequent <= ?", 10)
      .Where("delivered = ?", false)
      .Where("suggest = ?", true)
      .Count();
}

}  // namespace service
