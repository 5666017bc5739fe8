#include "models/models.hpp"

#include <set>

#include "orm/migrate.hpp"

namespace models {

std::string err;

namespace {

// Every posting taken in looks up its task's postings and earlier copies of the same job,
// the job list reads newest first under a few usual filters, and the client polls the
// auto-apply queue: without these, each of those reads the whole of job_infos, which grows by every posting collected. They change
// no result, only how rows are found.
struct Index {
  const char* name;
  const char* columns;
};
constexpr Index kJobInfoIndexes[] = {
    // the same-task repeat test, answered from the index alone; its prefix serves the
    // task's recount and its other per-task reads
    {"idx_job_infos_task_id_job_name_salary_boss_name", "`task_id`,`job_name`,`salary`,`boss_name`"},
    // earlier copies of a job, newest first (intake and the reuse of verdicts)
    {"idx_job_infos_job_name_boss_name", "`job_name`,`boss_name`,`created_at`"},
    // the job list: newest first, its filters checked in the index so that only the
    // rows of the page are read, and its counts taken from the index alone. Led by the
    // order rather than a filter: a filter most rows meet (delivered false) would
    // otherwise make the list read and sort them all.
    {"idx_job_infos_created_at_filters",
     "`created_at`,`delivered`,`suggest`,`ai_complete`,`suggest_match`,`boss_name`,`job_name`,`boss_active_time`,"
     "`frequent`"},
    // the auto-apply queue the client polls: the few queued postings and their dates
    {"idx_job_infos_auto_apply_date", "`auto_apply`,`auto_apply_date`"},
};

// Creates the indexes a database does not have yet; a second start creates nothing.
void CreateMissingIndexes(orm::Database& db) {
  std::set<std::string> have;
  for (const auto& row : db.Raw("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='job_infos'"))
    if (auto* name = std::get_if<std::string>(&row[0])) have.insert(*name);
  for (const Index& index : kJobInfoIndexes)
    if (!have.count(index.name))
      db.Exec(std::string("CREATE INDEX IF NOT EXISTS `") + index.name + "` ON `job_infos` (" + index.columns + ")");
}

}  // namespace

void AutoMigrate(orm::Database& db) {
  err.clear();
  try {
    orm::AutoMigrate<JobInfo, Task, JsonObj, CompanyRemark>(db);
    CreateMissingIndexes(db);
  } catch (const orm::DbError& e) {
    err = e.what();
  }
}

}  // namespace models
