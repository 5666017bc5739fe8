#pragma once
// The stored records and the creation or upgrade of their tables.
#include <string>

#include "models/ai_call.hpp"
#include "models/analysis_request.hpp"
#include "models/company_remark.hpp"
#include "models/job_info.hpp"
#include "models/json_obj.hpp"
#include "models/screening.hpp"
#include "models/task.hpp"
#include "orm/database.hpp"

namespace models {

// Creates or upgrades job_infos, tasks, json_objs, company_remarks, ai_calls and screenings, in that
// order, then the service's own tables, and the indexes the usual reads need. The first failure stops the sequence and
// its text is returned (empty on success); nothing is printed beyond the statement trace.
[[nodiscard]] std::string AutoMigrate(orm::Database& db);

}  // namespace models
