#include "controllers/controllers.hpp"

#include <stdexcept>

namespace controllers {

void JobInfoController::BatchAiMatchJob(web::Context&) { throw std::logic_error("not built yet"); }
void JobInfoController::BatchAiMatchJobByTaskId(web::Context&) { throw std::logic_error("not built yet"); }

}  // namespace controllers
