/*
 * Checks how field and record names become column names, table names and quoted identifiers,
 * mostly through tables of input and expected pairs whose failures print the input.
 */
#include <gtest/gtest.h>

#include "orm/naming.hpp"

namespace {

TEST(Naming, ColumnsAreFieldNamesInSnakeCase) {
  struct {
    const char* field;
    const char* column;
  } cases[] = {
      {"Id", "id"},          {"TaskId", "task_id"},         {"CreatedAt", "created_at"},
      {"GreetingUrl", "greeting_url"}, {"Desc", "desc"},    {"Key", "key"},
      {"AiComplete", "ai_complete"},   {"CurrentSuggestNum", "current_suggest_num"},
      {"HTTPClient", "http_client"},   {"UserID", "user_id"}, {"Top10Jobs", "top10_jobs"},
  };
  for (const auto& c : cases) EXPECT_EQ(orm::SnakeCase(c.field), c.column) << c.field;
}

// Company ends in a consonant and y, so it becomes companies, while Day just gains an s.
TEST(Naming, TablesPutTheLastWordInThePlural) {
  struct {
    const char* record;
    const char* table;
  } cases[] = {
      {"JobInfo", "job_infos"},   {"Task", "tasks"},          {"JsonObj", "json_objs"},
      {"CompanyRemark", "company_remarks"}, {"Company", "companies"}, {"Day", "days"},
      {"Status", "statuses"},     {"Box", "boxes"},           {"Batch", "batches"},
  };
  for (const auto& c : cases) EXPECT_EQ(orm::TableName(c.record), c.table) << c.record;
}

// A backquote inside a name is doubled, so it cannot end the quoted identifier early.
TEST(Naming, IdentifiersAreBackquoted) {
  EXPECT_EQ(orm::QuoteIdent("desc"), "`desc`");
  EXPECT_EQ(orm::QuoteIdent("odd`name"), "`odd``name`");
}

}  // namespace
