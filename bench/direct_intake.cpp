/*
 * Takes a posting into the SQLite database: finds or creates the day's task, then in one
 * transaction drops a repeat or derives the screening flags, stores the posting with its reasons
 * and recounts the task. Take drives this and StoreUnlessRepeated does the work inside the
 * transaction. Both send their statements through Run, which reports them to on_statement, while
 * Control issues BEGIN, COMMIT and ROLLBACK unreported. Results are read by column position, so
 * the tables' column order must match the record types.
 */
#include "direct_intake.hpp"

#include <stdexcept>

#include "json/parse.hpp"
#include "models/company_remark.hpp"
#include "models/task.hpp"
#include "orm/schema.hpp"
#include "service/json_obj_service.hpp"
#include "timestamp/time.hpp"

namespace bench {
namespace {

using orm::DbValue;

// Position of a column in `SELECT *` of the record's table.
template <class T>
size_t Col(std::string_view name) {
  const auto& cols = orm::Columns<T>();
  for (size_t i = 0; i < cols.size(); ++i)
    if (cols[i].name == name) return i;
  throw std::logic_error("no column " + std::string(name));
}

std::string Text(const DbValue& v) {
  auto* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The id is left out so that SQLite assigns it. The marks follow the order of orm::Columns, which
// must be the order in which ForEachField yields the values bound in StoreUnlessRepeated.
std::string InsertJobSql() {
  std::string sql = "INSERT INTO `job_infos` (", marks;
  for (const auto& c : orm::Columns<models::JobInfo>()) {
    if (c.name == "id") continue;
    if (!marks.empty()) {
      sql += ',';
      marks += ',';
    }
    sql += '`' + c.name + '`';
    marks += '?';
  }
  return sql + ") VALUES (" + marks + ")";
}

}  // namespace

DirectIntake::DirectIntake(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK)
    throw std::runtime_error("open " + path + ": " + sqlite3_errmsg(db_));
  sqlite3_busy_timeout(db_, 5000);
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"})
    if (sqlite3_exec(db_, pragma, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(pragma) + ": " + sqlite3_errmsg(db_));
}

DirectIntake::~DirectIntake() { sqlite3_close_v2(db_); }

int64_t DirectIntake::Run(const std::string& sql, const std::vector<DbValue>& params, std::vector<Row>* rows,
                          bool write) {
  sqlite3_stmt* st = nullptr;
  auto fail = [&](const char* what) {
    // The message is built first, because finalising can change what sqlite3_errmsg returns.
    // Finalising a null statement, as after a failed prepare, does nothing.
    std::string msg = std::string(what) + ": " + sqlite3_errmsg(db_) + " in " + sql;
    sqlite3_finalize(st);
    throw std::runtime_error(msg);
  };
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) fail("prepare");
  for (size_t i = 0; i < params.size(); ++i) {
    int at = static_cast<int>(i + 1), rc;
    const DbValue& v = params[i];
    if (auto* n = std::get_if<int64_t>(&v)) rc = sqlite3_bind_int64(st, at, *n);
    else if (auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(st, at, *d);
    else if (auto* s = std::get_if<std::string>(&v))
      rc = sqlite3_bind_text64(st, at, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else rc = sqlite3_bind_null(st, at);
    if (rc != SQLITE_OK) fail("bind");
  }
  int64_t returned = 0;
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail("step");
    ++returned;
    Row row;
    int n = sqlite3_column_count(st);
    row.reserve(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(st, c))); break;
        case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(st, c)); break;
        case SQLITE_NULL: row.emplace_back(); break;
        // Text and blobs are copied by byte count, since the column pointer does not outlive the
        // next step.
        default:
          row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                       static_cast<size_t>(sqlite3_column_bytes(st, c))));
      }
    }
    if (rows) rows->push_back(std::move(row));
  }
  sqlite3_finalize(st);
  // sqlite3_changes64 keeps the count of the last write, so a SELECT must pass write as false to
  // get its own row count.
  int64_t count = write ? sqlite3_changes64(db_) : returned;
  if (on_statement) on_statement(sql, params, count);
  return count;
}

void DirectIntake::Take(models::JobInfo p) {
  std::vector<Row> rows;

  // The day's task, created by the first posting of the day.
  const std::string today = timestamp::Time::Now().DateText();
  Run("SELECT * FROM `tasks` WHERE name LIKE ? ORDER BY id desc,`id` LIMIT 1", {today + "%"}, &rows, false);
  if (!rows.empty()) {
    p.TaskId = orm::DbToInt(rows[0][0]);
  } else {
    // This insert commits on its own, before the transaction opens, so the new task stays even if
    // the posting is then rolled back.
    models::Task t;
    t.Name = today;
    orm::StampInsert(t);
    Run("INSERT INTO `tasks` (`name`,`total_num`,`new_num`,`suggest_num`,`current_suggest_num`,`created_at`,"
        "`updated_at`) VALUES (?,?,?,?,?,?,?)",
        {t.Name, int64_t{0}, int64_t{0}, int64_t{0}, int64_t{0}, t.CreatedAt.ToDb(), t.UpdatedAt.ToDb()}, nullptr,
        true);
    p.TaskId = sqlite3_last_insert_rowid(db_);
  }

  // The rest is one transaction, as in the service.
  Control("BEGIN IMMEDIATE");
  try {
    StoreUnlessRepeated(std::move(p));
  } catch (...) {
    Control("ROLLBACK");
    throw;
  }
  Control("COMMIT");
}

void DirectIntake::Control(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db_));
}

void DirectIntake::StoreUnlessRepeated(models::JobInfo p) {
  static const std::string insert_job = InsertJobSql();
  std::vector<Row> rows;
  Run("SELECT count(*) FROM `job_infos` WHERE task_id = ? AND job_name = ? AND salary = ? AND boss_name = ?",
      {p.TaskId, p.JobName, p.Salary, p.BossName}, &rows, false);
  // A repeat returns before any write, so Take commits an empty transaction.
  if (orm::DbToInt(rows[0][0]) > 0) return;

  // The screening reasons, one per rule that hits, stored with the posting.
  std::vector<std::pair<std::string, std::string>> reasons;
  // The same rule and detail count once: two blocking remarks on one company give a single
  // blacklist reason.
  auto reason = [&](std::string rule, std::string detail) {
    for (const auto& r : reasons)
      if (r.first == rule && r.second == detail) return;
    reasons.emplace_back(std::move(rule), std::move(detail));
  };
  rows.clear();
  Run("SELECT * FROM `job_infos` WHERE job_name= ? AND boss_name= ? AND desc= ? ORDER BY created_at desc,`id` LIMIT 1",
      {p.JobName, p.BossName, p.Desc}, &rows, false);
  if (!rows.empty()) {
    using J = models::JobInfo;
    // Carries over from the newest matching posting: if its frequent is 2, this one gets 3, and
    // its remark and delivered flag are inherited.
    p.Frequent = orm::DbToInt(rows[0][Col<J>("frequent")]) + 1;
    p.Remark = Text(rows[0][Col<J>("remark")]);
    p.Delivered = orm::DbToInt(rows[0][Col<J>("delivered")]) != 0;
    // An inherited flag gets a reason only if the earlier posting has screenings of its own;
    // otherwise the flag passes on without one.
    if (p.Delivered) {
      const int64_t earlier = orm::DbToInt(rows[0][Col<J>("id")]);
      std::vector<Row> screened;
      Run("SELECT count(*) FROM `screenings` WHERE job_id = ?", {earlier}, &screened, false);
      if (orm::DbToInt(screened[0][0]) > 0) reason("inherited", std::to_string(earlier));
    }
  } else {
    p.Frequent = 1;
    p.Delivered = false;
  }

  rows.clear();
  Run("SELECT * FROM `company_remarks` WHERE visible = ?", {int64_t{1}}, &rows, false);
  using R = models::CompanyRemark;
  for (const Row& r : rows) {
    if (Text(r[Col<R>("company_name")]) != p.BossName) continue;
    std::string remark = Text(r[Col<R>("remark")]);
    // Joins remarks without repeating text: "A" and "B" become "A，B", while a remark already
    // contained in the text is not added again.
    if (p.Remark.empty()) p.Remark = remark;
    else if (!Contains(p.Remark, remark)) p.Remark += "，" + remark;
    if (orm::DbToInt(r[Col<R>("block")]) != 0) {
      p.Delivered = true;
      reason("blacklist", p.BossName);
    }
  }
  // Each character matches anywhere in the text, so "3月内活跃" sets the flag, and the whole text
  // becomes the detail.
  if (Contains(p.BossActiveTime, "年") || Contains(p.BossActiveTime, "月") || Contains(p.BossActiveTime, "周")) {
    p.Delivered = true;
    reason("activity", p.BossActiveTime);
  }
  if (Contains(p.BossName, "某")) {
    p.Delivered = true;
    reason("anonymous", p.BossName);
  }

  rows.clear();
  Run("SELECT * FROM `json_objs` WHERE key = ? ORDER BY `id` LIMIT 1", {std::string(service::kMyInfoKey)}, &rows,
      false);
  json::ParseResult profile = json::Parse(rows.empty() ? std::string() : Text(rows[0][2]));
  // Throwing here makes Take roll back and rethrow.
  if (!profile.ok()) throw std::runtime_error("no profile: " + profile.error);
  dto::MyInfo info = service::ReadMyInfo(profile.value);
  // Empty words are skipped because find would match them in every job name. Each different word
  // that matches adds its own reason.
  if (info.JobExclusion)
    for (const auto& word : *info.JobExclusion)
      if (!word.empty() && Contains(p.JobName, word)) {
        p.Delivered = true;
        reason("exclusion", word);
      }

  // Stamped before the values are collected, so that the row holds the times; the screenings reuse
  // CreatedAt.
  orm::StampInsert(p);
  std::vector<DbValue> values;
  orm::ForEachField(p, [&](size_t, std::string_view field, const auto& v) {
    if (field != "Id") values.push_back(orm::FieldToDb(v));
  });
  Run(insert_job, values, nullptr, true);
  // Read before the screenings go in, as each of those inserts replaces the last rowid.
  const int64_t id = sqlite3_last_insert_rowid(db_);
  for (const auto& [rule, detail] : reasons)
    Run("INSERT INTO `screenings` (`job_id`,`rule`,`detail`,`created_at`) VALUES (?,?,?,?)",
        {id, rule, detail, p.CreatedAt.ToDb()}, nullptr, true);

  rows.clear();
  Run("SELECT * FROM `tasks` WHERE id = ? ORDER BY `id` LIMIT 1", {p.TaskId}, &rows, false);
  // If the task is gone, the posting is still committed, without a recount.
  if (rows.empty()) return;
  // Copied because rows is reused for the count, which includes the posting just inserted.
  Row task = rows[0];
  rows.clear();
  Run("SELECT count(*) FROM `job_infos` WHERE task_id = ?", {p.TaskId}, &rows, false);
  const int64_t total = orm::DbToInt(rows[0][0]);

  // The task's non-zero columns and the recounted total, then updated_at.
  using T = models::Task;
  std::string sql = "UPDATE `tasks` SET ";
  std::vector<DbValue> set;
  // Extends the SQL and the values together, keeping marks and bindings in step. A named, dated
  // task whose other counters are 0 gives SET
  // `name`=?,`total_num`=?,`created_at`=?,`updated_at`=?, and the id is bound last for the WHERE.
  auto add = [&](const char* column, DbValue v) {
    if (!set.empty()) sql += ',';
    sql += std::string("`") + column + "`=?";
    set.push_back(std::move(v));
  };
  if (!Text(task[Col<T>("name")]).empty()) add("name", task[Col<T>("name")]);
  add("total_num", total);
  for (const char* c : {"new_num", "suggest_num", "current_suggest_num"})
    if (orm::DbToInt(task[Col<T>(c)]) != 0) add(c, task[Col<T>(c)]);
  if (!std::holds_alternative<std::monostate>(task[Col<T>("created_at")])) add("created_at", task[Col<T>("created_at")]);
  add("updated_at", timestamp::Time::Now().ToDb());
  sql += " WHERE id = ?";
  set.push_back(p.TaskId);
  Run(sql, set, nullptr, true);
}

}  // namespace bench
