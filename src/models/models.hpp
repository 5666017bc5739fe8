#pragma once
// The stored records and the creation or upgrade of their tables.
#include <string>

#include "models/ai_call.hpp"
#include "models/company_remark.hpp"
#include "models/job_info.hpp"
#include "models/json_obj.hpp"
#include "models/task.hpp"
#include "orm/database.hpp"

namespace models {

// The error of the last AutoMigrate, empty when it succeeded. Written at start-up only.
extern std::string err;

// Creates or upgrades job_infos, tasks, json_objs, company_remarks and ai_calls, in that
// order, and the indexes the usual reads need.
// The first failure stops the sequence and is kept in err; nothing is printed beyond the
// statement trace, and start-up goes on.
void AutoMigrate(orm::Database& db);

}  // namespace models
