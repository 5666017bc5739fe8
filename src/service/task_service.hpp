#pragma once
// Collection runs (tasks) and their counters, and the trend over the last days.
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string_view>

#include "dto/dto.hpp"
#include "models/task.hpp"

namespace service {

// The task-counter lock: every read-modify-write of a task's counters (read, change,
// recount, write) runs under it. Never held while submitting to the pool, broadcasting
// or asking an AI service.
extern std::mutex mu;

struct taskServiceImpl {
  // Inserts the task; it receives its id and timestamps.
  void AddTask(models::Task& task);
  // Writes the task's non-zero fields (and updated_at) to the row with its id. Columns
  // named in `recounted` are written even when 0: a recount of 0 must not leave a stale
  // figure behind.
  void UpdateTask(models::Task& task, std::initializer_list<std::string_view> recounted = {});
  // Copies name and the three counters (when non-empty / non-zero) onto the stored task.
  // Takes mu itself.
  void UpdateProperty(const models::Task& changes);
  // The task, or an empty record with id 0.
  models::Task GetById(int64_t id);
  // The newest task, or an unstored placeholder named after today.
  models::Task GetRecentTask();
  // The newest task whose name begins with today's date, or an empty record.
  models::Task GetTodayTask();
  // One item per task created within the last `days` days (same clock time).
  dto::TrendData GetTrendData(int64_t days);
};

}  // namespace service
