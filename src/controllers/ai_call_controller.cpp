// The record of AI calls: a summary per day and the calls page by page.
#include "controllers/controllers.hpp"
#include "controllers/envelope.hpp"
#include "dto/dto.hpp"
#include "service/ai_call_service.hpp"
#include "web/binding.hpp"

namespace controllers {

void AiCallController::GetSummary(web::Context& c) {
  dto::AiCallSummaryParam params;
  if (!web::BindQuery(c.request, params).empty() || params.Days < 1) return ReturnBadParameter(c);
  ReturnSuccess(c, service::aiCallServiceImpl{}.GetSummary(params.Days));
}

void AiCallController::GetPage(web::Context& c) {
  dto::AiCallSearchParam search;
  if (!web::BindQuery(c.request, search).empty()) return ReturnBadParameter(c);
  ReturnSuccess(c, service::aiCallServiceImpl{}.GetPage(search));
}

}  // namespace controllers
