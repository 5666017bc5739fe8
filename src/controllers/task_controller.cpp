#include "controllers/controllers.hpp"
#include "controllers/envelope.hpp"
#include "internal/middleware/logger.hpp"
#include "models/task.hpp"
#include "service/task_service.hpp"
#include "web/binding.hpp"

namespace controllers {

namespace {

// The client's task bodies are taken as far as they bind: a bad field is logged, the rest
// still counts (the reply keeps the 400 the failed binding committed).
models::Task BindTaskLeniently(web::Context& c) {
  models::Task task;
  if (std::string err = web::BindJSON(c, task); !err.empty()) middleware::Log.Error(err);
  return task;
}

}  // namespace

void TaskController::AddTask(web::Context& c) {
  models::Task task = BindTaskLeniently(c);
  // A new run starts with empty counters whatever the client sent.
  task.TotalNum = 0;
  task.NewNum = 0;
  task.SuggestNum = 0;
  service::taskServiceImpl{}.AddTask(task);
  ReturnSuccess(c, task);
}

void TaskController::GetById(web::Context& c) {
  auto id = web::QueryInt(c, "id");
  if (!id) return ReturnBadParameter(c);
  ReturnSuccess(c, service::taskServiceImpl{}.GetById(*id));
}

void TaskController::UpdateProperty(web::Context& c) {
  models::Task changes = BindTaskLeniently(c);
  service::taskServiceImpl{}.UpdateProperty(changes);
  ReturnSuccess(c, kNull);
}

void TaskController::GetRecentTask(web::Context& c) { ReturnSuccess(c, service::taskServiceImpl{}.GetRecentTask()); }

void TaskController::GetTrendData(web::Context& c) {
  // The client offers a week and a month; anything else is read as a week.
  auto days = web::QueryInt(c, "days");
  int64_t span = days && (*days == 7 || *days == 30) ? *days : 7;
  ReturnSuccess(c, service::taskServiceImpl{}.GetTrendData(span));
}

}  // namespace controllers
