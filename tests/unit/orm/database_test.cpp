// Opening, failures, the connection pool and concurrent use.
#include <fstream>
#include "support/latch.hpp"
#include <set>
#include <thread>

#include "orm_fixture.hpp"

namespace ormtest {
namespace {

// Each test starts with the Note and Setting tables already migrated in the database that the base
// fixture opened, so OrmTest::SetUp has to run first.
class Db : public OrmTest {
 protected:
  void SetUp() override {
    OrmTest::SetUp();
    orm::AutoMigrate<Note, Setting>(*db_);
    // Takes away the trace left by the migration, so that a test reading the trace sees its own
    // statements.
    TakeTrace();
  }
};

TEST_F(Db, EachConnectionRunsWalWithFullSyncAndWaitsOnLocks) {
  orm::SetTraceOutput(nullptr);
  EXPECT_EQ(db_->Raw("PRAGMA journal_mode")[0][0], orm::DbValue(std::string("wal")));
  // SQLite reports this setting as a number, and 2 is FULL. The busy timeout below is in
  // milliseconds, so a connection waits up to five seconds for a lock.
  EXPECT_EQ(db_->Raw("PRAGMA synchronous")[0][0], orm::DbValue(int64_t{2}));
  EXPECT_EQ(db_->Raw("PRAGMA busy_timeout")[0][0], orm::DbValue(int64_t{5000}));
}

TEST_F(Db, UnopenableFileGivesAHandleWhoseStatementsFail) {
  // The two cases fail at different depths. A missing folder stops SQLite from opening the file,
  // whereas 4096 bytes of 'j' can be opened and are rejected when SQLite reads the header, so Open
  // has to touch the content to notice it.
  struct {
    const char* name;
    std::function<std::string(const std::filesystem::path&)> make;  // returns the path
    std::string error;
  } cases[] = {
      {"missing folder", [](const std::filesystem::path& d) { return (d / "no" / "such" / "x.db").string(); },
       "unable to open database file"},
      {"not a database",
       [](const std::filesystem::path& d) {
         auto p = d / "junk.db";
         std::ofstream(p) << std::string(4096, 'j');
         return p.string();
       },
       "file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must stay directly above the Open call: the trace names the caller's line, and the expected
    // text is built from this number.
    int line = __LINE__ + 1;
    auto bad = orm::Database::Open(c.make(dir_));
    // Open hands back a usable pointer even on failure; the error is kept in the handle and thrown
    // again by each statement, as the Count below shows.
    EXPECT_FALSE(bad->ok());
    EXPECT_EQ(bad->error(), c.error);
    std::string opened = StripColours(TakeTrace());
    EXPECT_NE(opened.find("database_test.cpp:" + std::to_string(line) + "\r\n[error] failed to initialize database, got error " +
                          c.error),
              std::string::npos)
        << opened;
    try {
      bad->Model<Setting>().Count();
      ADD_FAILURE() << "a statement on a failed handle succeeded";
    } catch (const orm::DbError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // The elapsed time follows the error; how long it took depends on the machine.
    EXPECT_NE(StripColours(TakeTrace()).find(c.error + "\r\n["), std::string::npos);
  }
}

TEST_F(Db, SqliteErrorsThrowWithTheEnginesMessage) {
  Setting s{.Id = 1, .Key = "a"};
  db_->Create(s);
  // Both rows carry an explicit Id of 1, so the second insert breaks the primary key rather than
  // getting an id of its own.
  Setting again{.Id = 1, .Key = "b"};
  try {
    db_->Create(again);
    ADD_FAILURE() << "duplicate id stored";
  } catch (const orm::DbError& e) {
    EXPECT_EQ(std::string(e.what()), "UNIQUE constraint failed: settings.id");
    EXPECT_NE(e.code(), 0);
  }
  EXPECT_THROW(db_->Table("nowhere").Count(), orm::DbError);
  EXPECT_THROW(db_->Where("no_such_column = ?", 1).Find<Setting>(), orm::DbError);
  // Two placeholders but one value: the query builder has to refuse this. Raw is more lenient, as
  // the reused-statement test below shows, where a missing value reads as null.
  EXPECT_THROW(db_->Where("id = ? and id = ?", 1).Find<Setting>(), orm::DbError);
}

TEST_F(Db, AColumnThatRefusesItsStoredValueFailsTheRead) {
  // Written as plain SQL because SQLite stores the text whatever type the column declares; the
  // conversion fails later, when the row is read.
  db_->Exec("INSERT INTO job_notes (id, created_at) VALUES (1, 'yesterday')");
  Note n{.JobName = "keep"};
  try {
    db_->Where("id = ?", 1).First(n);
    ADD_FAILURE() << "read succeeded";
  } catch (const orm::DbError& e) {
    EXPECT_EQ(std::string(e.what()), "can not convert value to timestamp");
  }
  // A failed read must leave the caller's object as it was, not half filled.
  EXPECT_EQ(n.JobName, "keep");
}

TEST_F(Db, SequentialStatementsReuseOneConnection) {
  // Each statement gives its connection back before the next one starts, so ten counts never need
  // a second connection.
  for (int i = 0; i < 10; ++i) db_->Model<Setting>().Count();
  EXPECT_EQ(db_->open_connections(), 1);
  EXPECT_EQ(db_->idle_connections(), 1);
}

// A connection keeps its prepared statements; each run must still start from nothing: no
// parameter of the previous run, no read left open, and the table's current columns.
TEST_F(Db, ReusedStatementsStartClean) {
  orm::SetTraceOutput(nullptr);
  const std::string sql = "SELECT ?1, ?2";
  EXPECT_EQ(db_->Raw(sql, {int64_t{1}, std::string("two")})[0][1], orm::DbValue(std::string("two")));
  // The same SQL with one value fewer. SQLite keeps bindings when a statement is reset, so unless
  // they are cleared ?2 would still be "two" instead of null.
  EXPECT_EQ(db_->Raw(sql, {int64_t{1}})[0][1], orm::DbValue(std::monostate{}));

  for (int i = 0; i < 3; ++i) db_->Exec("INSERT INTO settings (key) VALUES (?)", {std::string("k")});
  // A read stopped by its row handler after one row of three.
  EXPECT_THROW(db_->Run("SELECT id FROM settings", {}, [](const orm::Row&) { throw std::runtime_error("stop"); },
                        orm::RunKind::kRead, std::source_location::current()),
               orm::DbError);
  // A reader still inside that read would keep the log from being emptied.
  auto other = orm::Database::Open(db_->path());
  other->Exec("INSERT INTO settings (key) VALUES ('later')");
  auto checkpoint = other->Raw("PRAGMA wal_checkpoint(TRUNCATE)");
  // The first column of the checkpoint result is the busy flag; 0 means that no reader or writer
  // blocked it.
  EXPECT_EQ(checkpoint[0][0], orm::DbValue(int64_t{0})) << "a read was left open";
  // Three rows from the loop and one from the other connection.
  EXPECT_EQ(db_->Raw("SELECT count(*) FROM settings")[0][0], orm::DbValue(int64_t{4}));

  const std::string all = "SELECT * FROM settings WHERE id = 1";
  const size_t columns = db_->Raw(all)[0].size();
  db_->Exec("ALTER TABLE settings ADD COLUMN extra integer DEFAULT 7");
  // The same text was run before the ALTER, so a kept statement must pick up the new column, which
  // shows its default of 7 in the existing row.
  auto row = db_->Raw(all)[0];
  ASSERT_EQ(row.size(), columns + 1);
  EXPECT_EQ(row.back(), orm::DbValue(int64_t{7}));

  // Many distinct statements (id lists of every length) keep working past the cache's size.
  for (int n = 1; n <= 150; ++n) {
    std::string list = "SELECT count(*) FROM settings WHERE id IN (1";
    for (int i = 2; i <= n; ++i) list += "," + std::to_string(i);
    // The table holds ids 1 to 4, so the count is n up to 4 and stays there: n = 2 gives 2, n =
    // 150 gives 4.
    EXPECT_EQ(db_->Raw(list + ")")[0][0], orm::DbValue(int64_t{std::min(n, 4)})) << n;
  }
  orm::SetTraceOutput(&std::cout);
}

TEST_F(Db, BusyConnectionsAreBoundedAndIdleOnesKeptUpToTheirLimit) {
  orm::Database::Options opts;
  opts.max_open = 2;
  opts.max_idle = 1;
  auto db = orm::Database::Open((dir_ / "pool.db").string(), opts);
  ASSERT_TRUE(db->ok());
  // The first latch opens once both threads are inside their row handlers; the second keeps them
  // there until the test lets go.
  testing_support::Latch both_holding(2), release(1);
  auto hold = [&] {
    // A connection stays busy while its row handler runs, so blocking in the handler holds it.
    db->Run("SELECT 1", {}, [&](const orm::Row&) {
      both_holding.count_down();
      release.wait();
    }, orm::RunKind::kRead, std::source_location::current());
  };
  std::thread a(hold), b(hold);
  // Without this wait the count below could be taken before both connections exist.
  both_holding.wait();
  EXPECT_EQ(db->open_connections(), 2);
  int seen_by_third = 0;
  // With both connections held, this statement can run just when one comes free, and must not open
  // a third.
  std::thread c([&] {
    db->Run("SELECT 1", {}, [&](const orm::Row&) { seen_by_third = db->open_connections(); }, orm::RunKind::kRead,
            std::source_location::current());
  });
  release.count_down();
  a.join();
  b.join();
  c.join();
  // An upper bound, because timing decides whether one or two connections are open when the third
  // statement runs.
  EXPECT_LE(seen_by_third, 2);
  // Of the two connections, max_idle = 1 lets one stay open after use; the other is closed.
  EXPECT_EQ(db->open_connections(), 1);
  EXPECT_EQ(db->idle_connections(), 1);
}

TEST_F(Db, ConcurrentInsertsFromSeveralThreadsAllLand) {
  orm::SetTraceOutput(nullptr);
  constexpr int kThreads = 6, kEach = 40;
  // Sized before the threads start, and each thread appends to its own element, so no lock is
  // needed.
  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Note n{.TaskId = t, .JobName = "job " + std::to_string(i)};
        db_->Create(n);
        ids[t].push_back(n.Id);
        // Mixes reads in with the writes: i = 0, 8, 16, 24 and 32 give five counts in each thread.
        if (i % 8 == 0) db_->Model<Note>().Where("task_id = ?", t).Count();
      }
    });
  for (auto& th : threads) th.join();
  std::set<int64_t> distinct;
  for (auto& v : ids) distinct.insert(v.begin(), v.end());
  // 6 threads with 40 inserts each make 240 ids. A duplicate would mean that a thread was handed
  // the id of another thread's row.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(db_->Model<Note>().Count(), kThreads * kEach);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(db_->Table("job_notes").Where("task_id = ?", t).Count(), kEach);
}

TEST(InMemory, OneSharedConnectionHoldsTheDatabase) {
  orm::SetTraceOutput(nullptr);
  // In SQLite each connection to :memory: gets a private, empty database. The migration, the
  // insert and the count must therefore share one connection, or the settings table would be
  // missing.
  auto db = orm::Database::Open(":memory:");
  orm::AutoMigrate<Setting>(*db);
  Setting s{.Key = "k"};
  db->Create(s);
  EXPECT_EQ(db->Model<Setting>().Count(), 1);
  orm::SetTraceOutput(&std::cout);
}

}  // namespace
}  // namespace ormtest
