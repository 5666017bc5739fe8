/*
 * Takes in one posting with its analysis flag, requires a job name and hands both to the job
 * service.
 */
#include "controllers/controllers.hpp"
#include "controllers/envelope.hpp"
#include "controllers/params.hpp"
#include "internal/middleware/logger.hpp"
#include "service/job_info_service.hpp"
#include "web/binding.hpp"

namespace controllers {

void JobInfoController::AddAndUpdateFrequentAndAiMatch(web::Context& c) {
  RequestParams params;
  if (std::string err = web::BindJSON(c, params); !err.empty()) {
    middleware::Log.Error(err);
    // The binding error goes into the message, so the client sees why its body was refused.
    return ReturnFailure(c, "参数解析失败: " + err);
  }
  if (params.JobName.empty()) return ReturnBadParameter(c);
  // Copies only the JobInfo base; the flag travels as an argument of its own.
  models::JobInfo posting = params;
  service::jobInfoServiceImpl{}.AddAndUpdateFrequentAndAiMatch(posting, params.NeedAiAnalysis);
  ReturnSuccess(c, kEmptyText);
}

}  // namespace controllers
