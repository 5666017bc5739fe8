#pragma once
// Table and column names derived from record and field names by one rule, so a record
// description alone says where it is stored.
#include <string>
#include <string_view>

#include "text/case.hpp"

namespace orm {

// Upper-camel name to snake case: TaskId -> task_id, HTTPClient -> http_client.
std::string SnakeCase(std::string_view name);

// English plural of one lower-case word: info -> infos, company -> companies, box -> boxes.
std::string Plural(std::string_view word);

// Table of a record: snake case with the last word in the plural (JobInfo -> job_infos).
std::string TableName(std::string_view record_name);

// ASCII case-insensitive equality, as SQLite compares identifiers.
using text::EqualsFold;

// `name` quoted as an SQLite identifier with backquotes (a backquote inside is doubled).
std::string QuoteIdent(std::string_view name);

}  // namespace orm
