// Each record operation against the statement it runs and the rows it leaves.
#include <functional>

#include "orm_fixture.hpp"

namespace ormtest {
namespace {

using orm::DbValue;
using Ids = std::vector<int64_t>;

constexpr int64_t kT0 = 1'700'000'000;       // 2023-11-14 22:13:20
const std::string kNow = "2023-11-14 22:15:00";  // kT0 + 100, the clock during each case

class Operations : public OrmTest {
 protected:
  // The base SetUp must run first, since it opens db_ and points the trace at trace_. The table
  // test also calls this again for each of its cases, so everything a case relies on has to be
  // built here.
  void SetUp() override {
    OrmTest::SetUp();
    orm::AutoMigrate<Note, Setting>(*db_);
    // Rows 1 and 2: the same job in task 1; row 3: delivered, task 2.
    Note a{.TaskId = 1, .JobName = "go dev"}, b{.TaskId = 1, .JobName = "go dev"},
        c{.TaskId = 2, .JobName = "c++ dev", .Delivered = true};
    // Stamp::clock is what Now() answers, so the rows are created ten seconds apart: 22:13:20,
    // 22:13:30 and 22:13:40. In a new database they get the ids 1, 2 and 3, which the cases below
    // use directly.
    for (auto [n, t] : {std::pair{&a, kT0}, {&b, kT0 + 10}, {&c, kT0 + 20}}) {
      Stamp::clock = t;
      db_->Create(*n);
    }
    // Moving the clock on makes a refreshed timestamp, 22:15:00, differ from all three creation
    // times. The set-up statements are then dropped from the capture, so that a case sees just its
    // own.
    Stamp::clock = kT0 + 100;
    TakeStatements();
  }

 public:
  // Public, as is AllIds, because the check functions reach the fixture through an Operations
  // reference. The column text is pasted into the SELECT, so it may be an expression over several
  // columns. NULL and a missing row both read as "NULL"; a value that is neither integer nor text
  // makes std::get throw.
  std::string Text(const std::string& column, int64_t id) {
    DbValue v = Cell("SELECT " + column + " FROM job_notes WHERE id = ?", {id});
    if (std::holds_alternative<std::monostate>(v)) return "NULL";
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    return std::get<std::string>(v);
  }
  // The default condition, 1, is true for every row. The text goes into the SQL as it is, and the
  // sorted ids can be compared directly with an expected list.
  Ids AllIds(const std::string& where = "1") {
    Ids ids;
    orm::SetTraceOutput(nullptr);
    for (auto& r : db_->Raw("SELECT id FROM job_notes WHERE " + where + " ORDER BY id")) ids.push_back(std::get<int64_t>(r[0]));
    orm::SetTraceOutput(&trace_);
    return ids;
  }
};

// One row of the table test: op runs first, then the traced statements are compared with sql, then
// check looks at the rows and the scratch record. A null check is skipped, for cases where op has
// already tested the result.
struct Case {
  const char* name;
  std::function<void(orm::Database&, Note&)> op;  // Note: scratch shared with check
  std::vector<std::string> sql;                    // the statements it must run
  std::function<void(Operations&, const Note&)> check;
};

TEST_F(Operations, EachOperationRunsItsStatementAndLeavesItsRows) {
  const std::string cols = "(`task_id`,`job_name`,`delivered`,`auto_apply_date`,`created_at`,`updated_at`)";
  Case cases[] = {
      {"insert stamps both timestamps and writes the id back",
       [](orm::Database& db, Note& n) {
         // Id stays 0, so the INSERT leaves the id column out and the database picks the next one,
         // 4.
         n = Note{.TaskId = 3, .JobName = "new"};
         db.Create(n);
       },
       {"INSERT INTO `job_notes` " + cols + " VALUES (3,'new',0,NULL,'" + kNow + "','" + kNow + "')"},
       [](Operations& t, const Note& n) {
         EXPECT_EQ(n.Id, 4);
         EXPECT_EQ(n.CreatedAt.sec, kT0 + 100);
         EXPECT_EQ(n.UpdatedAt.sec, kT0 + 100);
         EXPECT_EQ(t.Text("created_at", 4), kNow);
       }},
      {"insert keeps a given id and a given time",
       [](orm::Database& db, Note& n) {
         // A non-zero Id is named in the INSERT. CreatedAt is 1,000 seconds before 22:13:20, that
         // is 21:56:40, and is kept, while the zero UpdatedAt is filled from the clock.
         n = Note{.Id = 50, .JobName = "x", .CreatedAt = {kT0 - 1000}};
         db.Create(n);
       },
       {"INSERT INTO `job_notes` (`id`,`task_id`,`job_name`,`delivered`,`auto_apply_date`,`created_at`,`updated_at`) "
        "VALUES (50,0,'x',0,NULL,'2023-11-14 21:56:40','" + kNow + "')"},
       [](Operations& t, const Note& n) {
         EXPECT_EQ(n.Id, 50);
         EXPECT_EQ(t.AllIds(), (Ids{1, 2, 3, 50}));
       }},
      {"save writes every column, a zero time as NULL, and refreshes updated_at",
       [](orm::Database& db, Note& n) {
         // The record is loaded first because Save writes every field, so one left at its default
         // would overwrite the stored value. CreatedAt is then cleared to show that an update
         // stores NULL for it and does not stamp it again.
         ASSERT_TRUE(db.Where("id = ?", 1).First(n));
         n.CreatedAt = {};
         n.JobName = "renamed";
         db.Save(n);
       },
       {"SELECT * FROM `job_notes` WHERE id = 1 ORDER BY `id` LIMIT 1",
        "UPDATE `job_notes` SET `task_id`=1,`job_name`='renamed',`delivered`=0,`auto_apply_date`=NULL,"
        "`created_at`=NULL,`updated_at`='" + kNow + "' WHERE `id` = 1"},
       [](Operations& t, const Note& n) {
         EXPECT_EQ(t.Text("created_at", 1), "NULL");
         EXPECT_EQ(t.Text("updated_at", 1), kNow);
         EXPECT_EQ(n.UpdatedAt.sec, kT0 + 100);
       }},
      {"save of an id no row has inserts the record under it",
       [](orm::Database& db, Note& n) {
         // The UPDATE matches no row, so an INSERT follows. The same zero CreatedAt is NULL in the
         // first statement and the current time in the second, because inserting stamps it.
         n = Note{.Id = 9, .JobName = "late"};
         db.Save(n);
       },
       {"UPDATE `job_notes` SET `task_id`=0,`job_name`='late',`delivered`=0,`auto_apply_date`=NULL,"
        "`created_at`=NULL,`updated_at`='" + kNow + "' WHERE `id` = 9",
        "INSERT INTO `job_notes` (`id`,`task_id`,`job_name`,`delivered`,`auto_apply_date`,`created_at`,`updated_at`) "
        "VALUES (9,0,'late',0,NULL,'" + kNow + "','" + kNow + "')"},
       [](Operations& t, const Note&) { EXPECT_EQ(t.AllIds(), (Ids{1, 2, 3, 9})); }},
      {"update from a record sets its non-zero fields only, under its id and the conditions",
       [](orm::Database& db, Note& n) {
         // TaskId, Delivered and CreatedAt are zero and so stay out of the SET list; the checks
         // confirm that the stored task and creation time survive. The record's id comes before
         // the caller's condition in the WHERE.
         n = Note{.Id = 2, .JobName = "renamed"};
         EXPECT_EQ(db.Where("task_id = ?", 1).Updates(n), 1);
       },
       {"UPDATE `job_notes` SET `job_name`='renamed',`updated_at`='" + kNow + "' WHERE `id` = 2 AND task_id = 1"},
       [](Operations& t, const Note& n) {
         EXPECT_EQ(n.UpdatedAt.sec, kT0 + 100);
         EXPECT_EQ(t.Text("task_id", 2), "1");
         EXPECT_EQ(t.Text("created_at", 2), "2023-11-14 22:13:30");
       }},
      {"a column update on the bare table leaves updated_at; booleans are stored as 1",
       [](orm::Database& db, Note&) {
         // The single placeholder grows into one value per list element, giving (1,2). A bare
         // table name carries no record type, so no timestamp is added.
         EXPECT_EQ(db.Table("job_notes").Where("id in (?)", Ids{1, 2}).Update("delivered", true), 2);
       },
       {"UPDATE `job_notes` SET `delivered`=1 WHERE id in (1,2)"},
       [](Operations& t, const Note&) {
         EXPECT_EQ(t.Text("updated_at", 1), "2023-11-14 22:13:20");
         // Joining typeof to the value shows in one string that an integer 1 was stored, not text.
         EXPECT_EQ(t.Text("typeof(delivered) || delivered", 2), "integer1");
       }},
      {"the same update for the record type refreshes updated_at",
       [](orm::Database& db, Note&) {
         EXPECT_EQ(db.Model<Note>().Where("id in (?)", Ids{1, 2}).Update("delivered", true), 2);
       },
       {"UPDATE `job_notes` SET `delivered`=1,`updated_at`='" + kNow + "' WHERE id in (1,2)"},
       [](Operations& t, const Note&) {
         EXPECT_EQ(t.Text("updated_at", 1), kNow);
         // Row 3 is outside the list and keeps its creation time, kT0 + 20.
         EXPECT_EQ(t.Text("updated_at", 3), "2023-11-14 22:13:40");
       }},
      {"a set of columns for a record: its id is the condition and its updated_at is refreshed",
       [](orm::Database& db, Note& n) {
         // Columns named one by one are written even when their value is zero, unlike an update
         // from a record: delivered goes from 1 to 0 here.
         n = Note{.Id = 3};
         db.Model(n).Updates({{"delivered", false}, {"task_id", 7}});
       },
       {"UPDATE `job_notes` SET `delivered`=0,`task_id`=7,`updated_at`='" + kNow + "' WHERE `id` = 3"},
       [](Operations& t, const Note& n) {
         EXPECT_EQ(n.UpdatedAt.sec, kT0 + 100);
         // The string joins delivered 0, task_id 7 and the untouched job name.
         EXPECT_EQ(t.Text("delivered || task_id || job_name", 3), "07c++ dev");
       }},
      {"first takes the caller's order, then the lowest id",
       [](orm::Database& db, Note& n) {
         // Rows 1 and 2 share a job name, so the added id order decides and gives row 1. By
         // creation time row 2 is ten seconds later and wins without a tie; it is also what the
         // check finds in the scratch record.
         ASSERT_TRUE(db.Where("task_id = ?", 1).Order("job_name desc").First(n));
         EXPECT_EQ(n.Id, 1);
         ASSERT_TRUE(db.Where("task_id = ?", 1).Order("created_at desc").First(n));
         EXPECT_EQ(n.Id, 2);
       },
       {"SELECT * FROM `job_notes` WHERE task_id = 1 ORDER BY job_name desc,`id` LIMIT 1",
        "SELECT * FROM `job_notes` WHERE task_id = 1 ORDER BY created_at desc,`id` LIMIT 1"},
       [](Operations&, const Note& n) {
         EXPECT_EQ(n.JobName, "go dev");
         EXPECT_EQ(n.CreatedAt.sec, kT0 + 10);
       }},
      {"first without a row answers false and leaves the target as it was",
       [](orm::Database& db, Note& n) {
         n = Note{.JobName = "keep"};
         EXPECT_FALSE(db.Where("id = ?", 99).First(n));
       },
       {"SELECT * FROM `job_notes` WHERE id = 99 ORDER BY `id` LIMIT 1"},
       [](Operations&, const Note& n) { EXPECT_EQ(n.JobName, "keep"); }},
      {"find without rows is an empty list",
       [](orm::Database& db, Note&) { EXPECT_TRUE(db.Where("task_id = ?", 42).Find<Note>().empty()); },
       {"SELECT * FROM `job_notes` WHERE task_id = 42"},
       nullptr},
      {"a delete without any condition is refused",
       [](orm::Database& db, Note&) { EXPECT_THROW(db.Table("job_notes").Delete(), orm::DbError); },
       {"DELETE FROM `job_notes`"},
       [](Operations& t, const Note&) { EXPECT_EQ(t.AllIds(), (Ids{1, 2, 3})); }},
      {"a delete under a list removes exactly those rows",
       [](orm::Database& db, Note&) { EXPECT_EQ(db.Table("job_notes").Where("id in (?)", Ids{1, 3}).Delete(), 2); },
       {"DELETE FROM `job_notes` WHERE id in (1,3)"},
       [](Operations& t, const Note&) { EXPECT_EQ(t.AllIds(), (Ids{2})); }},
      {"an empty list is one NULL, met by no row with IN or NOT IN",
       [](orm::Database& db, Note&) {
         // Comparing with NULL yields NULL, and WHERE keeps a row only when its condition is true.
         // NOT IN an empty list therefore counts 0 rows here, not all 3.
         EXPECT_TRUE(db.Where("id in (?)", Ids{}).Find<Note>().empty());
         EXPECT_EQ(db.Table("job_notes").Where("job_name NOT IN (?)", std::vector<std::string>{}).Count(), 0);
       },
       {"SELECT * FROM `job_notes` WHERE id in (NULL)", "SELECT count(*) FROM `job_notes` WHERE job_name NOT IN (NULL)"},
       nullptr},
      {"a list with repeats binds every element and finds each row once",
       [](orm::Database& db, Note&) { EXPECT_EQ(db.Where("id in (?)", Ids{2, 2, 1}).Find<Note>().size(), 2u); },
       {"SELECT * FROM `job_notes` WHERE id in (2,2,1)"},
       nullptr},
      {"a list without parentheses of its own gets them",
       [](orm::Database& db, Note&) {
         // The quote in the second element is doubled in the traced text. Both rows come from the
         // first element, since rows 1 and 2 are "go dev".
         EXPECT_EQ(db.Where("job_name IN ?", std::vector<std::string>{"go dev", "it's"}).Find<Note>().size(), 2u);
       },
       {"SELECT * FROM `job_notes` WHERE job_name IN ('go dev','it''s')"},
       nullptr},
      {"conditions join by AND in order, and one holding OR stays whole",
       [](orm::Database& db, Note&) {
         // Row 3 belongs to task 2, so row 2 alone meets both conditions. AND binds tighter than
         // OR, so without the added parentheses the task condition would cover id = 3 but not id =
         // 2. The rows would be the same here, which leaves the expected SQL to prove the
         // grouping.
         auto rows = db.Where("task_id = ?", 1).Where("id = ? or id = ?", 3, 2).Find<Note>();
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(rows[0].Id, 2);
       },
       {"SELECT * FROM `job_notes` WHERE task_id = 1 AND (id = 3 or id = 2)"},
       nullptr},
      {"count on the bare table and one plucked column",
       [](orm::Database& db, Note&) {
         EXPECT_EQ(db.Table("job_notes").Where("task_id = ?", 1).Count(), 2);
         EXPECT_EQ(db.Table("job_notes").Where("delivered = ?", false).Pluck<int64_t>("id"), (Ids{1, 2}));
         EXPECT_EQ(db.Model<Note>().Count(), 3);
       },
       {"SELECT count(*) FROM `job_notes` WHERE task_id = 1", "SELECT `id` FROM `job_notes` WHERE delivered = 0",
        "SELECT count(*) FROM `job_notes`"},
       nullptr},
      {"select reads only the chosen columns",
       [](orm::Database& db, Note& n) {
         // Row 3 is stored as delivered and with a creation time, yet both fields come back as
         // zero because their columns were not read.
         auto rows = db.Model<Note>().Select({"id", "job_name"}).Where("id = ?", 3).Find<Note>();
         ASSERT_EQ(rows.size(), 1u);
         n = rows[0];
       },
       {"SELECT `id`,`job_name` FROM `job_notes` WHERE id = 3"},
       [](Operations&, const Note& n) {
         EXPECT_EQ(n.JobName, "c++ dev");
         EXPECT_FALSE(n.Delivered);
         EXPECT_EQ(n.CreatedAt.sec, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new database, so ids, rows and the clock do not carry over. TearDown
    // has to come first: SetUp assigns a new dir_, after which the old directory could no longer
    // be removed.
    TearDown();
    SetUp();
    Note scratch;
    c.op(*db_, scratch);
    // Taken before check runs, so that only the statements of op are compared. A refused statement
    // counts too: the DELETE that throws is expected in the trace.
    EXPECT_EQ(TakeStatements(), c.sql);
    if (c.check) c.check(*this, scratch);
  }
}

TEST_F(Operations, OffsetAppliesAboveZeroAndLimitFromZeroUp) {
  // A limit of 0 is a real limit and returns nothing, while -1 adds no LIMIT of its own. SQLite
  // accepts OFFSET only after a LIMIT, so an offset alone is written as LIMIT -1 OFFSET 1. The
  // negative offset -3 is left out.
  struct {
    int64_t offset, limit;
    Ids ids;
    std::string tail;
  } cases[] = {
      {0, 0, {}, " LIMIT 0"},
      {0, -1, {1, 2, 3}, ""},
      {1, -1, {2, 3}, " LIMIT -1 OFFSET 1"},
      {-3, 2, {1, 2}, " LIMIT 2"},
      {2, 5, {3}, " LIMIT 5 OFFSET 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " limit " << c.limit);
    Ids got;
    for (const Note& n : db_->Model<Note>().Order("id").Offset(c.offset).Limit(c.limit).Find<Note>()) got.push_back(n.Id);
    EXPECT_EQ(got, c.ids);
    EXPECT_EQ(TakeStatements(), std::vector<std::string>{"SELECT * FROM `job_notes` ORDER BY id" + c.tail});
  }
}

TEST_F(Operations, ReadsGiveZeroValuesForNull) {
  orm::SetTraceOutput(nullptr);
  // Naming only the id leaves every other column NULL, whereas Create would write zeros and
  // timestamps.
  db_->Exec("INSERT INTO job_notes (id) VALUES (7)");
  Note n{.JobName = "stale", .Delivered = true};
  ASSERT_TRUE(db_->Where("id = ?", 7).First(n));
  EXPECT_EQ(n.TaskId, 0);
  EXPECT_EQ(n.JobName, "");
  EXPECT_FALSE(n.Delivered);
  EXPECT_EQ(n.CreatedAt.sec, 0);
}

TEST_F(Operations, RecordsWithoutTimestampsAreStoredAsGiven) {
  Setting s{.Key = "profile", .Data = R"({"a":1})"};
  db_->Create(s);
  // Setting has no UpdatedAt field, so even an update through the record type sets nothing beyond
  // the named column.
  db_->Model<Setting>().Where("key = ?", "profile").Update("data", "{}");
  EXPECT_EQ(TakeStatements(), (std::vector<std::string>{
                                  "INSERT INTO `settings` (`key`,`data`) VALUES ('profile','{\"a\":1}')",
                                  "UPDATE `settings` SET `data`='{}' WHERE key = 'profile'",
                              }));
  Setting back;
  ASSERT_TRUE(db_->Where("key = ?", "profile").First(back));
  EXPECT_EQ(back.Id, s.Id);
  EXPECT_EQ(back.Data, "{}");
}

TEST_F(Operations, OptionalFieldsAreNullWhenUnknown) {
  orm::AutoMigrate<Reading>(*db_);
  EXPECT_EQ(TakeStatements().back(),
            "CREATE TABLE `readings` (`id` integer PRIMARY KEY AUTOINCREMENT,`count` integer,`label` text,`taken_at` "
            "datetime)");
  // An empty optional is stored as NULL, while one holding 0 or "" stores that value. TakenAt uses
  // kT0 in the zero record because Stamp turns second 0 into NULL, which would look the same as
  // unknown.
  Reading unknown, zero{.Count = 0, .Label = "", .TakenAt = Stamp{kT0}}, known{.Count = 42, .Label = "x"};
  for (Reading* r : {&unknown, &zero, &known}) db_->Create(*r);
  EXPECT_EQ(TakeStatements(), (std::vector<std::string>{
                                  "INSERT INTO `readings` (`count`,`label`,`taken_at`) VALUES (NULL,NULL,NULL)",
                                  "INSERT INTO `readings` (`count`,`label`,`taken_at`) VALUES (0,'','2023-11-14 22:13:20')",
                                  "INSERT INTO `readings` (`count`,`label`,`taken_at`) VALUES (42,'x',NULL)",
                              }));
  struct Want {
    int64_t id;
    std::optional<int64_t> count;
    std::optional<std::string> label;
    bool taken;
  } wants[] = {{unknown.Id, std::nullopt, std::nullopt, false}, {zero.Id, 0, "", true}, {known.Id, 42, "x", false}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.id);
    Reading back{.Count = 7, .Label = "stale", .TakenAt = Stamp{1}};  // every field is overwritten
    ASSERT_TRUE(db_->Where("id = ?", w.id).First(back));
    EXPECT_EQ(back.Count, w.count);
    EXPECT_EQ(back.Label, w.label);
    EXPECT_EQ(back.TakenAt.has_value(), w.taken);
  }
  // An update from a record leaves the unknown fields alone, as it does zero ones.
  TakeStatements();
  // Count is empty here, so the update leaves the stored 42 alone. The record serves both as the
  // model and as the source of values, yet its id appears once in the WHERE.
  Reading change{.Id = known.Id, .Label = "y"};
  db_->Model(change).Updates(change);
  EXPECT_EQ(TakeStatements(), std::vector<std::string>{"UPDATE `readings` SET `label`='y' WHERE `id` = " +
                                                       std::to_string(known.Id)});
  EXPECT_EQ(Cell("SELECT count FROM readings WHERE id = ?", {known.Id}), DbValue(int64_t{42}));
}

TEST_F(Operations, UpdateWithoutAnyConditionIsRefused) {
  EXPECT_THROW(db_->Model<Note>().Update("delivered", true), orm::DbError);
  // Row 3 was created as delivered, so the count stays at 1; an update that had run would make it
  // 3.
  EXPECT_EQ(Cell("SELECT count(*) FROM job_notes WHERE delivered = 1"), DbValue(int64_t{1}));
}

}  // namespace
}  // namespace ormtest
