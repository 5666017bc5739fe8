#pragma once
// The reference for intake: the statements the service issues for one posting, in the same
// order with the same values and in the same transaction, run straight through SQLite on
// one connection with the product's journal settings (WAL, synchronous=FULL, 5 s busy
// wait). Each statement is prepared, bound, stepped and finalised, and every column of
// every row is copied out, as the record layer does; nothing else (no HTTP, no trace, no
// log) is done.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "models/job_info.hpp"
#include "orm/column.hpp"

namespace bench {

class DirectIntake {
 public:
  explicit DirectIntake(const std::string& path);
  ~DirectIntake();
  DirectIntake(const DirectIntake&) = delete;
  DirectIntake& operator=(const DirectIntake&) = delete;

  // Takes in one posting as the client posts it (taskId 0).
  void Take(models::JobInfo posting);

  // Called with each statement, its values and its row count; for checking that this is
  // the service's sequence.
  std::function<void(const std::string& sql, const std::vector<orm::DbValue>& params, int64_t rows)> on_statement;

 private:
  using Row = std::vector<orm::DbValue>;
  int64_t Run(const std::string& sql, const std::vector<orm::DbValue>& params, std::vector<Row>* rows, bool write);
  // Transaction control, which the service does not trace either.
  void Control(const char* sql);
  // From the repeat test to the task's recount.
  void StoreUnlessRepeated(models::JobInfo posting);

  sqlite3* db_ = nullptr;
};

}  // namespace bench
