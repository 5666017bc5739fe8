#include "service/task_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "dao/dao.hpp"

namespace service {

std::mutex mu;

namespace {

constexpr int64_t kMaxTrendDays = 36500;

constexpr std::array<std::string_view, 7> kWeekdayNames = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};

// Index of the task column named `name` (its column or its field name).
size_t TaskColumnIndex(std::string_view name) {
  const auto& cols = orm::Columns<models::Task>();
  size_t found = cols.size();
  models::Task scratch;
  orm::ForEachField(scratch, [&](size_t i, std::string_view field, const auto&) {
    if (name == field || name == cols[i].name) found = i;
  });
  // A misspelt name would silently keep a stale counter: refuse it instead.
  if (found == cols.size() || cols[found].name == "id" || cols[found].name == "updated_at")
    throw std::invalid_argument("UpdateTask: no writable task column \"" + std::string(name) + "\"");
  return found;
}

}  // namespace

void taskServiceImpl::AddTask(models::Task& task) { dao::Db().Create(task); }

void taskServiceImpl::UpdateTask(models::Task& task, std::initializer_list<std::string_view> recounted) {
  const auto& cols = orm::Columns<models::Task>();
  std::vector<bool> forced(cols.size(), false);
  for (std::string_view name : recounted) forced[TaskColumnIndex(name)] = true;

  task.UpdatedAt = timestamp::Time::Now();
  orm::ColumnValues set;
  orm::ForEachField(task, [&](size_t i, std::string_view field, const auto& v) {
    if (field == "Id" || field == "UpdatedAt") return;
    if (orm::IsZero(v) && !forced[i]) return;
    set.emplace_back(cols[i].name, orm::Arg(orm::FieldToDb(v)));
  });
  set.emplace_back("updated_at", orm::Arg(task.UpdatedAt));
  dao::Db().Model<models::Task>().Where("id = ?", task.Id).Updates(std::move(set));
}

void taskServiceImpl::UpdateProperty(const models::Task& changes) {
  std::lock_guard hold(mu);
  models::Task stored;
  if (!dao::Db().Where("id = ?", changes.Id).First(stored)) return;
  // 0 and the empty name mean "unchanged": the client sends only what it edits.
  if (!changes.Name.empty()) stored.Name = changes.Name;
  if (changes.NewNum != 0) stored.NewNum = changes.NewNum;
  if (changes.SuggestNum != 0) stored.SuggestNum = changes.SuggestNum;
  if (changes.TotalNum != 0) stored.TotalNum = changes.TotalNum;
  UpdateTask(stored);
}

models::Task taskServiceImpl::GetById(int64_t id) {
  models::Task task;
  dao::Db().Where("id = ?", id).First(task);
  return task;
}

models::Task taskServiceImpl::GetRecentTask() {
  models::Task task;
  if (dao::Db().Model<models::Task>().Order("id desc").First(task)) return task;
  task.Name = timestamp::Time::Now().DateText();
  return task;
}

models::Task taskServiceImpl::GetTodayTask() {
  models::Task task;
  dao::Db().Where("name LIKE ?", timestamp::Time::Now().DateText() + "%").Order("id desc").First(task);
  return task;
}

dto::TrendData taskServiceImpl::GetTrendData(int64_t days) {
  // Same clock time `days - 1` calendar days back, so "7 days" covers today and six before.
  int back = static_cast<int>(std::clamp<int64_t>(days, 1, kMaxTrendDays)) - 1;
  timestamp::Time start = timestamp::Time::Now().AddDays(-back);
  // A task stamped by a client clock ahead of ours must not show days still to come.
  const std::string tomorrow = timestamp::Time::Now().AddDays(1).DateText();
  auto tasks = dao::Db()
                   .Where("created_at >= ?", start.DbText())
                   .Where("created_at < ?", tomorrow)
                   .Order("created_at asc")
                   .Find<models::Task>();
  dto::TrendData out;
  out.List.reserve(tasks.size());
  for (const auto& t : tasks) {
    dto::TrendDataItem item;
    // Read back in the offset it was stored with, so the day is the day it was created.
    item.Date = fmt::format("{:02}-{:02}", t.CreatedAt.Month(), t.CreatedAt.Day());
    item.DayOfWeek = std::string(kWeekdayNames[static_cast<size_t>(t.CreatedAt.Weekday())]);
    item.TotalNum = t.TotalNum;
    item.NewNum = t.NewNum;
    item.SuggestNum = t.SuggestNum;
    out.Summary.TotalSum += t.TotalNum;
    out.Summary.NewSum += t.NewNum;
    out.Summary.SuggestSum += t.SuggestNum;
    out.List.push_back(std::move(item));
  }
  return out;
}

}  // namespace service
