/*
 * Passes postings on for AI matching, picked by id or by the task they belong to. Both handlers
 * bind a JSON body, call the job service and answer with the empty text, so no match result
 * travels in the reply.
 */
#include "controllers/controllers.hpp"
#include "controllers/envelope.hpp"
#include "controllers/params.hpp"
#include "service/job_info_service.hpp"
#include "web/binding.hpp"

namespace controllers {

void JobInfoController::BatchAiMatchJob(web::Context& c) {
  IdsObj params;
  if (!web::BindJSON(c, params).empty()) return ReturnBadParameter(c);
  if (RejectEmpty(c, params.Ids)) return;
  service::jobInfoServiceImpl{}.BatchAiMatchJob(params.Ids, params.ForceMatch);
  ReturnSuccess(c, kEmptyText);
}

void JobInfoController::BatchAiMatchJobByTaskId(web::Context& c) {
  IdObj params;
  if (!web::BindJSON(c, params).empty()) return ReturnBadParameter(c);
  service::jobInfoServiceImpl{}.BatchAiMatchJobByTaskId(params.TaskId);
  ReturnSuccess(c, kEmptyText);
}

}  // namespace controllers
