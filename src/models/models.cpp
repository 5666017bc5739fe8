#include "models/models.hpp"

#include "orm/migrate.hpp"

namespace models {

std::string err;

void AutoMigrate(orm::Database& db) {
  err.clear();
  try {
    orm::AutoMigrate<JobInfo, Task, JsonObj, CompanyRemark>(db);
  } catch (const orm::DbError& e) {
    err = e.what();
  }
}

}  // namespace models
