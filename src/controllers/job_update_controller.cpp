#include "controllers/controllers.hpp"

#include <stdexcept>

namespace controllers {

void JobInfoController::GetListByTaskId(web::Context&) { throw std::logic_error("not built yet"); }
void JobInfoController::UpdateRemark(web::Context&) { throw std::logic_error("not built yet"); }
void JobInfoController::BatchUpdateDelivered(web::Context&) { throw std::logic_error("not built yet"); }
void JobInfoController::BatchSetAiComplete(web::Context&) { throw std::logic_error("not built yet"); }
void JobInfoController::BatchDelete(web::Context&) { throw std::logic_error("not built yet"); }
void JobInfoController::BatchUpdateAutoApply(web::Context&) { throw std::logic_error("not built yet"); }
void JobInfoController::GetAutoApplyList(web::Context&) { throw std::logic_error("not built yet"); }
void JobInfoController::GetAutoApplyJobInfoById(web::Context&) { throw std::logic_error("not built yet"); }
void JobInfoController::UpdateGreetingUrl(web::Context&) { throw std::logic_error("not built yet"); }
void JobInfoController::AutoApplySuccess(web::Context&) { throw std::logic_error("not built yet"); }

}  // namespace controllers
