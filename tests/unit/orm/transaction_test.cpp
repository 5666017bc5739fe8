// Transactions: whole or nothing, the statements inside find their connection, the lock is
// taken up front, and the trace shows only the statements.
#include <functional>
#include "support/latch.hpp"
#include <stdexcept>
#include <thread>

#include "orm_fixture.hpp"

namespace ormtest {
namespace {

class Transactions : public OrmTest {
 protected:
  void SetUp() override {
    OrmTest::SetUp();
    orm::AutoMigrate<Note, Setting>(*db_);
    TakeTrace();
  }
  int64_t Notes() { return std::get<int64_t>(Cell("SELECT count(*) FROM job_notes")); }
};

TEST_F(Transactions, WritesAreKeptWholeOrNotAtAll) {
  struct Case {
    const char* name;
    std::function<void(orm::Database&)> second;  // runs after the first insert
    int64_t kept;                                 // rows left afterwards
    std::string thrown;                           // what reaches the caller; empty: nothing
  };
  const Case cases[] = {
      {"returns", [](orm::Database& db) { Note n{.JobName = "b"}; db.Create(n); }, 2, ""},
      {"second write fails",
       [](orm::Database& db) {
         Note n{.Id = 1, .JobName = "again"};  // the first insert took id 1
         db.Create(n);
       },
       0, "UNIQUE constraint failed: job_notes.id"},
      {"throws after the first write", [](orm::Database&) { throw std::runtime_error("EOF"); }, 0, "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db_->Exec("DELETE FROM job_notes WHERE 1");
    db_->Exec("DELETE FROM sqlite_sequence");
    std::string thrown;
    try {
      db_->Transaction([&] {
        Note n{.JobName = "a"};
        db_->Create(n);
        c.second(*db_);
      });
    } catch (const std::exception& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, c.thrown);
    // The transaction's own connection is back in the pool, out of any transaction: looked at
    // before another statement borrows one (a connection left inside it would be closed).
    EXPECT_EQ(db_->open_connections(), 1);
    EXPECT_EQ(db_->idle_connections(), 1);
    EXPECT_EQ(Notes(), c.kept);
  }
}

TEST_F(Transactions, StatementsInsideSeeItsWritesAndNobodyElseDoes) {
  // Code that is handed nothing but the shared handle, as a service is.
  auto count_notes = [this] { return db_->Model<Note>().Count(); };
  int64_t inside = -1, other_thread = -1;
  db_->Transaction([&] {
    Note n{.JobName = "a"};
    db_->Create(n);
    inside = count_notes();
    std::thread([&] { other_thread = count_notes(); }).join();
  });
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(other_thread, 0);
  EXPECT_EQ(count_notes(), 1);
}

TEST_F(Transactions, TraceShowsTheStatementsAndNothingElse) {
  db_->Transaction([&] {
    Note n{.JobName = "a"};
    db_->Create(n);
    db_->Table("job_notes").Where("id = ?", n.Id).Update("delivered", true);
  });
  EXPECT_THROW(db_->Transaction([&] {
    db_->Table("job_notes").Where("id = ?", 1).Update("job_name", "b");
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  std::string raw = StripColours(trace_.str());
  EXPECT_EQ(TakeStatements(),
            (std::vector<std::string>{"INSERT INTO `job_notes` (`task_id`,`job_name`,`delivered`,`auto_apply_date`,"
                                      "`created_at`,`updated_at`) VALUES (0,'a',0,NULL,'2023-11-14 22:13:20',"
                                      "'2023-11-14 22:13:20')",
                                      "UPDATE `job_notes` SET `delivered`=1 WHERE id = 1",
                                      "UPDATE `job_notes` SET `job_name`='b' WHERE id = 1"}));
  for (const char* word : {"BEGIN", "COMMIT", "ROLLBACK", "[error]"})
    EXPECT_EQ(raw.find(word), std::string::npos) << word;
}

TEST_F(Transactions, ReadModifyWritesFromManyThreadsLoseNoUpdate) {
  orm::SetTraceOutput(nullptr);
  Note counter{.TaskId = 0, .JobName = "counter"};
  db_->Create(counter);
  constexpr int kThreads = 4, kEach = 25;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) try {
          db_->Transaction([&] {
            Note n;
            db_->Where("id = ?", counter.Id).First(n);
            db_->Table("job_notes").Where("id = ?", n.Id).Update("task_id", n.TaskId + 1);
          });
        } catch (const orm::DbError&) {
          ++failed;  // a reader that cannot become a writer gives up at once
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Cell("SELECT task_id FROM job_notes WHERE id = ?", {counter.Id}), orm::DbValue(int64_t{kThreads * kEach}));
}

TEST_F(Transactions, WriteLockIsTakenByTheFirstStatementEvenAReadOne) {
  orm::Database::Options quick;
  quick.busy_timeout_ms = 50;
  auto waiting = orm::Database::Open(db_->path(), quick);
  auto holder = orm::Database::Open(db_->path());
  TakeTrace();
  testing_support::Latch holding(1), done(1);
  std::thread writer([&] {
    holder->Transaction([&] {
      Note n{.JobName = "held"};
      holder->Create(n);
      holding.count_down();
      done.wait();
    });
  });
  holding.wait();
  try {
    waiting->Transaction([&] { waiting->Model<Note>().Count(); });
    ADD_FAILURE() << "the transaction began while another writer held the lock";
  } catch (const orm::DbError& e) {
    EXPECT_EQ(std::string(e.what()), "database is locked");
  }
  // Plain reads never wait for writers.
  EXPECT_EQ(waiting->Model<Note>().Count(), 0);
  done.count_down();
  writer.join();
  // The statement that began the transaction carries the failure in the trace.
  std::string trace = StripColours(TakeTrace());
  EXPECT_TRUE(std::regex_search(
      trace, std::regex(R"(database is locked\r\n\[\d+\.\d{3}ms\] \[rows:-\] SELECT count\(\*\) FROM `job_notes`\n)")))
      << trace;
  int64_t after = -1;
  waiting->Transaction([&] { after = waiting->Model<Note>().Count(); });
  EXPECT_EQ(after, 1);
}

TEST_F(Transactions, InnerTransactionJoinsTheOuterOne) {
  EXPECT_THROW(db_->Transaction([&] {
    db_->Transaction([&] {
      Note n{.JobName = "inner"};
      db_->Create(n);
    });
    throw std::runtime_error("outer fails");
  }),
               std::runtime_error);
  EXPECT_EQ(Notes(), 0);
}

TEST_F(Transactions, EachHandleHasItsOwnTransaction) {
  auto other = orm::Database::Open((dir_ / "other.db").string());
  orm::AutoMigrate<Setting>(*other);
  EXPECT_THROW(db_->Transaction([&] {
    Note n{.JobName = "rolled back"};
    db_->Create(n);
    Setting s{.Key = "kept"};
    other->Create(s);
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(Notes(), 0);
  EXPECT_EQ(other->Model<Setting>().Count(), 1);
}

TEST_F(Transactions, FailedCommitIsTracedThrownAndRolledBack) {
  orm::Database::Options one;
  one.max_open = 1;
  one.max_idle = 1;
  auto db = orm::Database::Open((dir_ / "fk.db").string(), one);
  db->Exec("PRAGMA foreign_keys=ON");  // kept by the pool's one connection
  db->Exec("CREATE TABLE parents (id integer PRIMARY KEY)");
  db->Exec("CREATE TABLE children (id integer PRIMARY KEY, parent integer REFERENCES parents(id) "
           "DEFERRABLE INITIALLY DEFERRED)");
  TakeTrace();
  int line = __LINE__ + 1;
  EXPECT_THROW(db->Transaction([&] { db->Exec("INSERT INTO children (parent) VALUES (7)"); }), orm::DbError);
  std::string trace = StripColours(TakeTrace());
  EXPECT_NE(trace.find("transaction_test.cpp:" + std::to_string(line) +
                       "\r\n[error] failed to commit transaction, got error FOREIGN KEY constraint failed"),
            std::string::npos)
      << trace;
  EXPECT_EQ(db->Raw("SELECT count(*) FROM children")[0][0], orm::DbValue(int64_t{0}));
  EXPECT_EQ(db->open_connections(), 1);
}

#ifndef _WIN32  // Windows refuses to delete an open file
// The file deleted while a transaction writes: its commit fails instead of acknowledging
// writes that went into the deleted file, and the next statement works on a new file.
TEST_F(Transactions, FileDeletedMidwayFailsTheCommit) {
  const auto path = dir_ / "test.db";
  std::string thrown;
  try {
    db_->Transaction([&] {
      Note a{.JobName = "a"};
      db_->Create(a);
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
      Note b{.JobName = "b"};
      db_->Create(b);
    });
  } catch (const orm::DbError& e) {
    thrown = e.what();
  }
  EXPECT_NE(thrown.find("was moved or deleted while in use"), std::string::npos) << thrown;
  EXPECT_EQ(std::get<int64_t>(Cell("SELECT count(*) FROM sqlite_master")), 0);
  EXPECT_TRUE(std::filesystem::exists(path));
}
#endif

}  // namespace
}  // namespace ormtest
