// Edits of stored postings and the auto-apply queue.
#include <vector>

#include "controllers/controllers.hpp"
#include "controllers/envelope.hpp"
#include "controllers/params.hpp"
#include "dto/dto.hpp"
#include "service/job_info_service.hpp"
#include "web/binding.hpp"

namespace controllers {

void JobInfoController::GetListByTaskId(web::Context& c) {
  auto task_id = web::QueryInt(c, "taskId");
  // Refusing the empty optional here is what makes the dereference below valid.
  if (!task_id) return ReturnBadParameter(c);
  ReturnSuccess(c, service::jobInfoServiceImpl{}.GetListByTaskId(*task_id));
}

void JobInfoController::UpdateRemark(web::Context& c) {
  Parms p;
  if (!web::BindJSON(c, p).empty()) return ReturnBadParameter(c);
  // The service takes the remark first and the id second, the reverse of UpdateGreetingUrl.
  service::jobInfoServiceImpl{}.UpdateRemark(p.Remark, p.Id);
  ReturnSuccess(c, kEmptyText);
}

void JobInfoController::BatchUpdateDelivered(web::Context& c) {
  dto::BatchUpdateParam p;
  if (!web::BindJSON(c, p).empty()) return ReturnBadParameter(c);
  // RejectEmpty has already written its reply when it returns true, so the handler must stop here
  // or it would answer twice.
  if (RejectEmpty(c, p.Ids)) return;
  service::jobInfoServiceImpl{}.BatchUpdateDelivered(p.Value, p.Ids);
  ReturnSuccess(c, kEmptyText);
}

// The flag arrives under the JSON key forceMatch, which IdsCompleteObj maps to Complete; a body
// without that key leaves it false and so passes false for the ids.
void JobInfoController::BatchSetAiComplete(web::Context& c) {
  IdsCompleteObj p;
  if (!web::BindJSON(c, p).empty()) return ReturnBadParameter(c);
  if (RejectEmpty(c, p.Ids)) return;
  service::jobInfoServiceImpl{}.BatchSetAiComplete(p.Ids, p.Complete);
  ReturnSuccess(c, kEmptyText);
}

// Shares its record with BatchUpdateDelivered, but only the ids are used; a value in the body has
// no effect.
void JobInfoController::BatchDelete(web::Context& c) {
  dto::BatchUpdateParam p;
  if (!web::BindJSON(c, p).empty()) return ReturnBadParameter(c);
  if (RejectEmpty(c, p.Ids)) return;
  service::jobInfoServiceImpl{}.BatchDelete(p.Ids);
  ReturnSuccess(c, kEmptyText);
}

// Binds the same record as BatchAiMatchJob, yet ForceMatch is not read here: only the ids reach
// the service.
void JobInfoController::BatchUpdateAutoApply(web::Context& c) {
  IdsObj p;
  if (!web::BindJSON(c, p).empty()) return ReturnBadParameter(c);
  if (RejectEmpty(c, p.Ids)) return;
  service::jobInfoServiceImpl{}.BatchUpdateAutoApply(p.Ids);
  ReturnSuccess(c, kEmptyText);
}

// Takes no parameters, so there is no bad-parameter reply.
void JobInfoController::GetAutoApplyList(web::Context& c) {
  ReturnSuccess(c, service::jobInfoServiceImpl{}.GetAutoApplyList());
}

void JobInfoController::GetAutoApplyJobInfoById(web::Context& c) {
  auto id = web::QueryInt(c, "id");
  if (!id) return ReturnBadParameter(c);
  ReturnSuccess(c, service::jobInfoServiceImpl{}.GetAutoApplyJobInfoById(*id));
}

void JobInfoController::UpdateGreetingUrl(web::Context& c) {
  UpdateGreetingUrlParams p;
  if (!web::BindJSON(c, p).empty()) return ReturnBadParameter(c);
  // An empty GreetingUrl is passed on like any other text.
  service::jobInfoServiceImpl{}.UpdateGreetingUrl(p.Id, p.GreetingUrl);
  ReturnSuccess(c, kEmptyText);
}

// AutoApply is a number, not a flag, and is passed on as bound; left out of the body, it reaches
// the service as 0.
void JobInfoController::AutoApplySuccess(web::Context& c) {
  AutoApplySuccessParams p;
  if (!web::BindJSON(c, p).empty()) return ReturnBadParameter(c);
  service::jobInfoServiceImpl{}.AutoApplySuccess(p.Id, p.AutoApply);
  ReturnSuccess(c, kEmptyText);
}

}  // namespace controllers
