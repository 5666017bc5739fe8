// The stored records' tables on a fresh test.db, their upgrade, and the database handle.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <sstream>

#include "dao/dao.hpp"
#include "json/record.hpp"
#include "models/models.hpp"
#include "support/temp_dir.hpp"

// Records are built with designated initializers that name only the fields a case needs.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace {

using Columns = std::vector<std::pair<std::string, std::string>>;

// Fixture that gives each test its own folder, database file and statement trace. A test opens the
// file with InitIn before it uses dao::Db(), then usually migrates and looks for statements in
// trace_. Reads of its own go through Quiet and stay out of that trace.
class Models : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kesa_models_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    orm::SetTraceOutput(&trace_);
  }
  void TearDown() override {
    // trace_ dies with the fixture, so the tracer must be pointed at a stream that outlives it.
    orm::SetTraceOutput(&std::cout);
    testing_support::RemoveTree(dir_);  // the handles dao keeps hold the database open
  }
  // Switches the trace off around the query, so that looking at the schema does not add to the
  // text a test later searches for CREATE or ALTER.
  std::vector<std::vector<orm::DbValue>> Quiet(const std::string& sql) {
    orm::SetTraceOutput(nullptr);
    auto rows = dao::Db().Raw(sql);
    orm::SetTraceOutput(&trace_);
    return rows;
  }
  std::vector<std::string> Tables() {
    std::vector<std::string> out;
    // rowid order is the order of creation. The name filter drops SQLite's own tables, such as
    // sqlite_sequence, which AUTOINCREMENT brings along.
    for (auto& r : Quiet("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"))
      out.push_back(std::get<std::string>(r[0]));
    return out;
  }
  Columns TableColumns(const std::string& table) {
    Columns out;
    // Each row of table_info is cid, name, type and further fields, hence the indexes 1 and 2.
    for (auto& r : Quiet("PRAGMA table_info(" + table + ")"))
      out.emplace_back(std::get<std::string>(r[1]), std::get<std::string>(r[2]));
    return out;
  }
  std::string Schema() {
    std::string s;
    // sql is NULL for indexes SQLite makes by itself, so entries that hold no text are passed
    // over.
    for (auto& r : Quiet("SELECT sql FROM sqlite_master ORDER BY rowid"))
      if (auto* t = std::get_if<std::string>(&r[0])) s += *t + "\n";
    return s;
  }
  // Opens the database and keeps what dao::Init prints, since its success or failure is reported
  // on standard output. It does not migrate; a test that needs the tables does that itself.
  void InitIn(const std::filesystem::path& file) {
    testing::internal::CaptureStdout();
    dao::Init(file.string());
    console_ = testing::internal::GetCapturedStdout();
  }

  std::filesystem::path dir_;
  std::ostringstream trace_;
  std::string console_;
};

TEST_F(Models, EmptyDirectoryGetsTheTablesWithTheirColumnsInOrder) {
  InitIn(dir_ / "test.db");
  EXPECT_EQ(console_, "open database success\n");
  EXPECT_EQ(models::AutoMigrate(dao::Db()), "");
  EXPECT_EQ(Tables(), (std::vector<std::string>{"job_infos", "tasks", "json_objs", "company_remarks", "ai_calls",
                                                 "screenings", "analysis_requests"}));

  const std::string pk = "INTEGER";  // as SQLite reports "integer PRIMARY KEY AUTOINCREMENT"
  struct {
    std::string table;
    Columns cols;
  } cases[] = {
      {"job_infos",
       {{"id", pk}, {"task_id", "integer"}, {"job_name_query", "text"}, {"job_name", "text"}, {"job_href", "text"},
        {"boss_name", "text"}, {"company_location", "text"}, {"job_address_desc", "text"}, {"desc", "text"},
        {"salary", "text"}, {"boss_active_time", "text"}, {"frequent", "integer"}, {"ai_complete", "numeric"},
        {"suggest", "numeric"}, {"suggest_match", "integer"}, {"delivered", "numeric"}, {"auto_apply", "integer"},
        {"auto_apply_date", "datetime"}, {"greeting_url", "text"}, {"suggest_desc", "text"}, {"remark", "text"},
        {"created_at", "datetime"}, {"updated_at", "datetime"}}},
      {"tasks",
       {{"id", pk}, {"name", "text"}, {"total_num", "integer"}, {"new_num", "integer"}, {"suggest_num", "integer"},
        {"current_suggest_num", "integer"}, {"created_at", "datetime"}, {"updated_at", "datetime"}}},
      {"json_objs", {{"id", pk}, {"key", "text"}, {"data", "text"}}},
      {"company_remarks",
       {{"id", pk}, {"company_name", "text"}, {"is_big_company", "numeric"}, {"visible", "numeric"},
        {"block", "numeric"}, {"remark", "text"}, {"info", "text"}, {"info_date", "datetime"},
        {"created_at", "datetime"}, {"updated_at", "datetime"}}},
      {"ai_calls",
       {{"id", pk}, {"created_at", "datetime"}, {"service", "text"}, {"purpose", "text"}, {"job_id", "integer"},
        {"duration_ms", "integer"}, {"ok", "numeric"}, {"error", "text"}, {"tokens_in", "integer"},
        {"tokens_out", "integer"}, {"tokens_total", "integer"}}},
      {"screenings",
       {{"id", pk}, {"job_id", "integer"}, {"rule", "text"}, {"detail", "text"}, {"created_at", "datetime"}}},
      {"analysis_requests", {{"id", pk}, {"job_info_id", "integer"}, {"created_at", "datetime"}}},
  };
  // Types are compared without regard to case, because the key is listed as INTEGER and the others
  // in lower case. The cast to unsigned char is needed: std::toupper is undefined for negative
  // values other than EOF.
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    Columns got = TableColumns(c.table);
    ASSERT_EQ(got.size(), c.cols.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.cols[i].first);
      EXPECT_EQ(upper(got[i].second), upper(c.cols[i].second)) << got[i].first;
    }
  }
  // The type column of table_info does not show the primary key or AUTOINCREMENT, so the statement
  // text itself is checked.
  EXPECT_NE(Schema().find("CREATE TABLE `tasks` (`id` integer PRIMARY KEY AUTOINCREMENT,`name` text,"),
            std::string::npos);
}

TEST_F(Models, MigratingAgainCreatesNothingAndKeepsTheRows) {
  InitIn(dir_ / "test.db");
  ASSERT_EQ(models::AutoMigrate(dao::Db()), "");
  models::Task t{.Name = "2024-05-06"};
  dao::Db().Create(t);
  std::string before = Schema();
  // Emptied after the first migration, whose CREATE statements would otherwise be found below.
  trace_.str("");
  EXPECT_EQ(models::AutoMigrate(dao::Db()), "");
  EXPECT_EQ(Schema(), before);
  EXPECT_EQ(trace_.str().find("CREATE"), std::string::npos);
  EXPECT_EQ(trace_.str().find("ALTER"), std::string::npos);
  models::Task back;
  ASSERT_TRUE(dao::Db().Where("id = ?", t.Id).First(back));
  EXPECT_EQ(back.Name, "2024-05-06");
}

TEST_F(Models, OldTasksTableGainsCurrentSuggestNumReadBackAsZero) {
  InitIn(dir_ / "test.db");
  orm::SetTraceOutput(nullptr);
  // Builds tasks without current_suggest_num and fills one row, so the migration must add a column
  // to a table that already has data.
  dao::Db().Exec("CREATE TABLE `tasks` (`id` integer PRIMARY KEY AUTOINCREMENT,`name` text,`total_num` integer,"
                 "`new_num` integer,`suggest_num` integer,`created_at` datetime,`updated_at` datetime)");
  dao::Db().Exec("INSERT INTO tasks (name, total_num) VALUES ('old', 3)");
  orm::SetTraceOutput(&trace_);
  EXPECT_EQ(models::AutoMigrate(dao::Db()), "");
  EXPECT_NE(trace_.str().find("ALTER TABLE `tasks` ADD COLUMN `current_suggest_num` integer"), std::string::npos);
  EXPECT_EQ(Quiet("SELECT current_suggest_num FROM tasks")[0][0], orm::DbValue{});
  models::Task t;
  // The old row holds NULL in the added column. Starting from 9 shows that reading NULL writes 0
  // into the field instead of leaving it as it was.
  t.CurrentSuggestNum = 9;
  ASSERT_TRUE(dao::Db().Where("name = ?", "old").First(t));
  EXPECT_EQ(t.TotalNum, 3);
  EXPECT_EQ(t.CurrentSuggestNum, 0);
}

TEST_F(Models, DatabaseOfAnEarlierVersionGainsTheRecordOfAiCallsAndKeepsItsRows) {
  InitIn(dir_ / "test.db");
  // Migrating four of the record types leaves a database without ai_calls, screenings and
  // analysis_requests; the full migration has to add them and leave the existing tables unaltered.
  orm::AutoMigrate<models::JobInfo, models::Task, models::JsonObj, models::CompanyRemark>(dao::Db());
  models::JobInfo job{.JobName = "后端", .SuggestDesc = "匹配"};
  dao::Db().Create(job);
  trace_.str("");
  EXPECT_EQ(models::AutoMigrate(dao::Db()), "");
  EXPECT_NE(trace_.str().find("CREATE TABLE `ai_calls`"), std::string::npos);
  EXPECT_NE(trace_.str().find("CREATE INDEX IF NOT EXISTS `idx_ai_calls_created_at` ON `ai_calls` (`created_at`)"),
            std::string::npos);
  EXPECT_EQ(trace_.str().find("ALTER"), std::string::npos);
  models::JobInfo back;
  ASSERT_TRUE(dao::Db().Where("id = ?", job.Id).First(back));
  EXPECT_EQ(back.SuggestDesc, "匹配");
  // A call without the figures a service leaves out keeps them unknown, not 0.
  models::AiCall call{.Service = "dify", .Purpose = "jobmatch", .JobId = job.Id, .Ok = true, .TokensTotal = 150};
  dao::Db().Create(call);
  EXPECT_EQ(Quiet("SELECT tokens_in, tokens_total FROM ai_calls")[0],
            (std::vector<orm::DbValue>{orm::DbValue{}, orm::DbValue(int64_t{150})}));
  const std::string text = json::ToJson(call);
  // The id, time, service and purpose come before jobId and partly change from run to run, so just
  // the end of the text is compared. Unset token counts appear as null, whereas the plain integer
  // durationMs shows 0.
  const std::string tail = R"("jobId":)" + std::to_string(job.Id) +
                           R"(,"durationMs":0,"ok":true,"error":"","tokensIn":null,"tokensOut":null,"tokensTotal":150})";
  // Guards the subtraction below, which would wrap round for a text shorter than the tail.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(Models, DatabaseOfAnEarlierVersionGainsTheScreeningReasonsAndKeepsItsRows) {
  InitIn(dir_ / "test.db");
  // Here ai_calls exists already, so the trace must show screenings and its two indexes being
  // created and no ALTER.
  orm::AutoMigrate<models::JobInfo, models::Task, models::JsonObj, models::CompanyRemark, models::AiCall>(dao::Db());
  models::JobInfo job{.JobName = "外包开发", .Delivered = true};
  dao::Db().Create(job);
  models::AiCall call{.Service = "dify", .Purpose = "jobmatch", .JobId = job.Id, .Ok = true};
  dao::Db().Create(call);
  trace_.str("");
  EXPECT_EQ(models::AutoMigrate(dao::Db()), "");
  EXPECT_NE(trace_.str().find("CREATE TABLE `screenings`"), std::string::npos);
  for (const char* index : {"CREATE INDEX IF NOT EXISTS `idx_screenings_job_id` ON `screenings` (`job_id`)",
                            "CREATE INDEX IF NOT EXISTS `idx_screenings_created_at` ON `screenings` (`created_at`)"})
    EXPECT_NE(trace_.str().find(index), std::string::npos) << index;
  EXPECT_EQ(trace_.str().find("ALTER"), std::string::npos);
  models::JobInfo back;
  ASSERT_TRUE(dao::Db().Where("id = ?", job.Id).First(back));
  EXPECT_EQ(back.JobName, "外包开发");
  EXPECT_TRUE(back.Delivered);
  EXPECT_EQ(dao::Db().Model<models::AiCall>().Count(), 1);
  // A posting from before has no reasons; new ones are kept beside it.
  EXPECT_EQ(dao::Db().Model<models::Screening>().Count(), 0);
  models::Screening reason{.JobId = job.Id, .Rule = "exclusion", .Detail = "外包"};
  dao::Db().Create(reason);
  EXPECT_EQ(Quiet("SELECT job_id, rule, detail FROM screenings")[0],
            (std::vector<orm::DbValue>{orm::DbValue(job.Id), orm::DbValue(std::string("exclusion")),
                                       orm::DbValue(std::string("外包"))}));
}

TEST_F(Models, InsertedTaskCarriesTheStampedTimesInColumnsAndJson) {
  InitIn(dir_ / "test.db");
  ASSERT_EQ(models::AutoMigrate(dao::Db()), "");
  models::Task t{.Name = "run"};
  dao::Db().Create(t);
  // Create writes the times back into the record, so the columns can be compared with t itself.
  // created_at and updated_at of a new row are the same instant.
  ASSERT_FALSE(t.CreatedAt.IsZero());
  EXPECT_TRUE(t.UpdatedAt == t.CreatedAt);
  auto row = Quiet("SELECT created_at, updated_at FROM tasks")[0];
  EXPECT_EQ(row[0], orm::DbValue(t.CreatedAt.DbText()));
  EXPECT_EQ(row[1], orm::DbValue(t.CreatedAt.DbText()));
  // The stored form has a numeric zone offset and an optional fraction, as in 2024-05-06
  // 07:08:09.123+08:00. The JSON below uses String() instead of DbText().
  EXPECT_TRUE(std::regex_match(std::get<std::string>(row[0]),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d+)?[+-]\d{2}:\d{2})")));
  std::string json = json::ToJson(t);
  EXPECT_NE(json.find("\"createdAt\":\"" + t.CreatedAt.String() + "\""), std::string::npos) << json;
  // Position 1 is right after the opening brace, so id and name must be the first members.
  EXPECT_EQ(json.find("\"id\":" + std::to_string(t.Id) + ",\"name\":\"run\","), 1u) << json;
}

TEST_F(Models, UnopenableFileIsLoggedAndEveryStatementFails) {
  std::filesystem::create_directories(dir_ / "test.db");  // a folder where the file should be
  InitIn(dir_ / "test.db");
  // Init does not throw when the file cannot be opened: it prints the failure, with SQLite's
  // reason somewhere after it, and the error appears in the trace as well.
  EXPECT_EQ(console_.find("open database success"), std::string::npos) << console_;
  size_t first = console_.find("failed to connect database");
  ASSERT_NE(first, std::string::npos) << console_;
  EXPECT_NE(console_.find("unable to open database file", first), std::string::npos) << console_;
  EXPECT_NE(trace_.str().find("[error] \x1b[0mfailed to initialize database"), std::string::npos) << trace_.str();

  // AutoMigrate returns the reason as text, where a query throws orm::DbError, so callers have to
  // handle both ways of failing.
  EXPECT_EQ(models::AutoMigrate(dao::Db()), "unable to open database file");
  EXPECT_THROW(dao::Db().Model<models::JobInfo>().Count(), orm::DbError);
}

TEST_F(Models, TheCozeTokenNeverReachesTheTrace) {
  InitIn(dir_ / "test.db");
  ASSERT_EQ(models::AutoMigrate(dao::Db()), "");
  models::JsonObj profile{.Key = "myInfo", .Data = R"({"basicInfo":"me","cozeToken":"pat_s3cret","jobExclusion":null})"};
  dao::Db().Create(profile);
  // The second write puts spaces round the colon; the value has to be masked in that spelling too.
  dao::Db().Model<models::JsonObj>().Where("key = ?", "myInfo").Update("data", R"({"cozeToken" : "pat_other"})");
  std::string trace = trace_.str();
  EXPECT_EQ(trace.find("pat_"), std::string::npos) << trace;
  EXPECT_NE(trace.find(R"({"basicInfo":"me","cozeToken":"***","jobExclusion":null})"), std::string::npos) << trace;
  // The masking touches the trace and not the data: the table holds the token as written.
  EXPECT_EQ(Quiet("SELECT data FROM json_objs")[0][0], orm::DbValue(std::string(R"({"cozeToken" : "pat_other"})")));
}

TEST(Dao, MaskSecretsLeavesOtherTextsAlone) {
  EXPECT_EQ(dao::MaskSecrets("DELETE me"), "DELETE me");
  // cozeToken is masked and a member called token is not, so the shorter name alone does not
  // trigger the masking.
  EXPECT_EQ(dao::MaskSecrets(R"({"cozeToken":"x","token":"y"})"), R"({"cozeToken":"***","token":"y"})");
}

}  // namespace
