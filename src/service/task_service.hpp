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
// or asking an AI service. Taken before a transaction, never inside one: the holder of
// mu may be waiting for the write lock such a transaction holds.
extern std::mutex mu;

struct taskServiceImpl {
  // Inserts the task; it receives its id and timestamps.
  void AddTask(models::Task& task);
  // Writes the task's non-zero fields (and updated_at, also set in the record) to the row
  // with its id. Columns named in `recounted` (column or field names: "total_num" or
  // "TotalNum") are written even when 0: a recount of 0 must not leave a stale figure
  // behind. An unknown name throws std::invalid_argument. Callers hold mu around the read
  // and this write.
  void UpdateTask(models::Task& task, std::initializer_list<std::string_view> recounted = {});
  // Copies name and the three counters (when non-empty / non-zero) onto the stored task;
  // an unknown id changes nothing. Takes mu itself.
  void UpdateProperty(const models::Task& changes);
  // The task, or an empty record with id 0.
  models::Task GetById(int64_t id);
  // The newest task, or an unstored placeholder named after today.
  models::Task GetRecentTask();
  // The newest task whose name begins with today's date, or an empty record.
  models::Task GetTodayTask();
  // One item per task created within the last `days` days (same clock time), oldest first.
  dto::TrendData GetTrendData(int64_t days);
};

}  // namespace service
