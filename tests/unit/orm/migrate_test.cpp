// Creating and upgrading tables from record descriptions.
#include "orm_fixture.hpp"

namespace ormtest {
namespace {

using Columns = std::vector<std::pair<std::string, std::string>>;

class Migrate : public OrmTest {
 protected:
  Columns TableColumns(const std::string& table) {
    Columns out;
    orm::SetTraceOutput(nullptr);
    for (auto& r : db_->Raw("PRAGMA table_info(" + table + ")"))
      out.emplace_back(std::get<std::string>(r[1]), std::get<std::string>(r[2]));
    orm::SetTraceOutput(&trace_);
    return out;
  }
  // Joins the name and CREATE text of every object, in rowid order, so that two states compare as
  // strings. SQLite stores NULL as the sql of indexes it makes by itself; std::get would throw on
  // that, so NULL becomes empty text.
  std::string Schema() {
    std::string all;
    orm::SetTraceOutput(nullptr);
    for (auto& r : db_->Raw("SELECT name, sql FROM sqlite_master ORDER BY rowid"))
      all += std::get<std::string>(r[0]) + ":" + (std::holds_alternative<std::string>(r[1]) ? std::get<std::string>(r[1]) : "") + "\n";
    orm::SetTraceOutput(&trace_);
    return all;
  }
};

const Columns kNoteColumns = {
    {"id", "INTEGER"},         {"task_id", "INTEGER"},    {"job_name", "TEXT"},      {"delivered", "NUMERIC"},
    {"auto_apply_date", "datetime"}, {"created_at", "datetime"}, {"updated_at", "datetime"},
};

TEST_F(Migrate, EmptyDatabaseGetsEveryTableWithEveryColumnInOrder) {
  orm::AutoMigrate<Note, Setting>(*db_);
  auto stmts = TakeStatements();
  // Each table takes an existence count and then a CREATE TABLE, in the order of the template
  // arguments: 0 and 1 for Note, 2 and 3 for Setting.
  ASSERT_EQ(stmts.size(), 4u);
  EXPECT_EQ(stmts[0], "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='job_notes'");
  EXPECT_EQ(stmts[1],
            "CREATE TABLE `job_notes` (`id` integer PRIMARY KEY AUTOINCREMENT,`task_id` integer,`job_name` text,"
            "`delivered` numeric,`auto_apply_date` datetime,`created_at` datetime,`updated_at` datetime)");
  EXPECT_EQ(stmts[3], "CREATE TABLE `settings` (`id` integer PRIMARY KEY AUTOINCREMENT,`key` text,`data` text)");
  auto cols = TableColumns("job_notes");
  ASSERT_EQ(cols.size(), kNoteColumns.size());
  for (size_t i = 0; i < cols.size(); ++i) {
    EXPECT_EQ(cols[i].first, kNoteColumns[i].first);
    std::string type = cols[i].second;
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    for (char& ch : type) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string want = kNoteColumns[i].second;
    for (char& ch : want) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(type, want);
  }
}

TEST_F(Migrate, MigratingAgainChangesNothing) {
  orm::AutoMigrate<Note, Setting>(*db_);
  Setting s{.Key = "k", .Data = "v"};
  db_->Create(s);
  std::string before = Schema();
  // Drops the first migration and the insert from the capture, so the loop below sees the second
  // migration alone.
  TakeStatements();
  orm::AutoMigrate<Note, Setting>(*db_);
  for (const std::string& st : TakeStatements()) {
    EXPECT_EQ(st.find("CREATE"), std::string::npos) << st;
    EXPECT_EQ(st.find("ALTER"), std::string::npos) << st;
  }
  EXPECT_EQ(Schema(), before);
  // A table dropped and created again could show the same schema, but it would have lost this row.
  EXPECT_EQ(db_->Model<Setting>().Count(), 1);
}

TEST_F(Migrate, OldTableGainsItsMissingColumnsReadBackAsZero) {
  db_->Exec("CREATE TABLE `job_notes` (`id` integer PRIMARY KEY AUTOINCREMENT,`task_id` integer,`job_name` text,"
            "`auto_apply_date` datetime,`created_at` datetime)");
  db_->Exec("INSERT INTO job_notes (task_id, job_name, created_at) VALUES (4, 'old', '2024-05-06 07:08:09')");
  TakeStatements();
  orm::AutoMigrate<Note>(*db_);
  auto stmts = TakeStatements();
  // Five of the seven columns exist, so two ALTER statements follow the first two, in the order of
  // the record's fields.
  ASSERT_EQ(stmts.size(), 4u);
  EXPECT_EQ(stmts[2], "ALTER TABLE `job_notes` ADD COLUMN `delivered` numeric");
  EXPECT_EQ(stmts[3], "ALTER TABLE `job_notes` ADD COLUMN `updated_at` datetime");
  // Added columns come last; the rest keep their place.
  auto cols = TableColumns("job_notes");
  ASSERT_EQ(cols.size(), 7u);
  EXPECT_EQ(cols[5].first, "delivered");
  EXPECT_EQ(cols[6].first, "updated_at");

  EXPECT_EQ(Cell("SELECT delivered FROM job_notes"), orm::DbValue{});
  // The non-zero starting values prove that First overwrites a field with zero when its column is
  // NULL.
  Note n{.Delivered = true, .UpdatedAt = {5}};
  ASSERT_TRUE(db_->Where("job_name = ?", "old").First(n));
  EXPECT_EQ(n.TaskId, 4);
  EXPECT_FALSE(n.Delivered);
  EXPECT_EQ(n.UpdatedAt.sec, 0);
  EXPECT_EQ(n.CreatedAt.Text(), "2024-05-06 07:08:09");
}

TEST_F(Migrate, FirstFailureStopsTheSequenceAndThrows) {
  // A view holding the table's name makes its CREATE TABLE fail.
  db_->Exec("CREATE VIEW job_notes AS SELECT 1 AS id");
  TakeStatements();
  std::string what;
  try {
    // Note goes first. Its existence query asks for type='table', so the view is not counted and
    // the CREATE TABLE is tried. Setting must then stay uncreated.
    orm::AutoMigrate<Note, Setting>(*db_);
  } catch (const orm::DbError& e) {
    what = e.what();
  }
  EXPECT_NE(what.find("job_notes"), std::string::npos) << what;
  EXPECT_EQ(Cell("SELECT count(*) FROM sqlite_master WHERE name = 'settings'"), orm::DbValue(int64_t{0}));
}

}  // namespace
}  // namespace ormtest
