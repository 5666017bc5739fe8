#include "controllers/controllers.hpp"

#include <stdexcept>

namespace controllers {

void TaskController::AddTask(web::Context&) { throw std::logic_error("not built yet"); }
void TaskController::GetById(web::Context&) { throw std::logic_error("not built yet"); }
void TaskController::UpdateProperty(web::Context&) { throw std::logic_error("not built yet"); }
void TaskController::GetRecentTask(web::Context&) { throw std::logic_error("not built yet"); }
void TaskController::GetTrendData(web::Context&) { throw std::logic_error("not built yet"); }

}  // namespace controllers
