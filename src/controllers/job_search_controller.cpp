// The job search endpoint.
#include <string>

#include "controllers/controllers.hpp"
#include "controllers/envelope.hpp"
#include "dto/dto.hpp"
#include "internal/middleware/logger.hpp"
#include "service/job_info_service.hpp"
#include "web/binding.hpp"

namespace controllers {

// Binds the search filters from the query string and returns the page the service finds. A binding
// error is logged and also appended to the reply's message, where most handlers send only the
// fixed bad-parameter text.
void JobInfoController::GetJobInfoPage(web::Context& c) {
  dto::JobInfoSearchParam search;
  if (std::string err = web::BindQuery(c.request, search); !err.empty()) {
    middleware::Log.Error(err);
    return ReturnFailure(c, "参数绑定失败: " + err);
  }
  ReturnSuccess(c, service::jobInfoServiceImpl{}.GetJobInfoPage(search));
}

}  // namespace controllers
