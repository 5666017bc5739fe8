#include "models/models.hpp"

#include <set>

#include "orm/migrate.hpp"

namespace models {


namespace {

// Every posting taken in looks up its task's postings and earlier copies of the same job,
// the job list reads newest first under a few usual filters, the client polls the
// auto-apply queue, and the record of AI calls is read by day and newest first: without
// these, each of those reads a whole table that grows by every posting collected. They
// change no result, only how rows are found.
struct Index {
  const char* table;
  const char* name;
  const char* columns;
};
constexpr Index kIndexes[] = {
    // the same-task repeat test, answered from the index alone; its prefix serves the
    // task's recount and its other per-task reads
    {"job_infos", "idx_job_infos_task_id_job_name_salary_boss_name", "`task_id`,`job_name`,`salary`,`boss_name`"},
    // earlier copies of a job, newest first (intake and the reuse of verdicts)
    {"job_infos", "idx_job_infos_job_name_boss_name", "`job_name`,`boss_name`,`created_at`"},
    // the job list: newest first, its filters checked in the index so that only the
    // rows of the page are read, and its counts taken from the index alone. Led by the
    // order rather than a filter: a filter most rows meet (delivered false) would
    // otherwise make the list read and sort them all.
    {"job_infos", "idx_job_infos_created_at_filters",
     "`created_at`,`delivered`,`suggest`,`ai_complete`,`suggest_match`,`boss_name`,`job_name`,`boss_active_time`,"
     "`frequent`"},
    // the auto-apply queue the client polls: the few queued postings and their dates
    {"job_infos", "idx_job_infos_auto_apply_date", "`auto_apply`,`auto_apply_date`"},
    // the record of AI calls: the days of a summary and a page of the newest calls
    {"ai_calls", "idx_ai_calls_created_at", "`created_at`"},
    // the screening reasons: those of a page of postings (and of postings being deleted),
    // and the days of a summary
    {"screenings", "idx_screenings_job_id", "`job_id`"},
    {"screenings", "idx_screenings_created_at", "`created_at`"},
};

// Creates the indexes a database does not have yet; a second start creates nothing.
void CreateMissingIndexes(orm::Database& db) {
  std::set<std::string> have;
  for (const auto& row : db.Raw("SELECT name FROM sqlite_master WHERE type='index'"))
    if (auto* name = std::get_if<std::string>(&row[0])) have.insert(*name);
  for (const Index& index : kIndexes)
    if (!have.count(index.name))
      db.Exec(std::string("CREATE INDEX IF NOT EXISTS `") + index.name + "` ON `" + index.table + "` (" +
              index.columns + ")");
}

}  // namespace

std::string AutoMigrate(orm::Database& db) {
  try {
    orm::AutoMigrate<JobInfo, Task, JsonObj, CompanyRemark, AiCall, Screening>(db);
    orm::AutoMigrate<AnalysisRequest>(db);
    CreateMissingIndexes(db);
  } catch (const orm::DbError& e) {
    return e.what();
  }
  return {};
}

}  // namespace models
