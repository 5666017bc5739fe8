#pragma once
// A handle on one SQLite database file, shared by every thread of the process.
//
// Each statement borrows a connection from a small pool: idle connections are reused, new
// ones are opened up to a bound (past the idle bound only after a brief wait for one to be
// freed), and a caller waits when all are busy. Each connection keeps the statements it has
// prepared, waits up to the busy timeout on a locked file and runs with the WAL journal and
// synchronous=FULL. Every statement is traced (orm/trace.hpp) and any failure throws
// DbError with SQLite's message.
//
// Steps that must be done whole or not at all run in Transaction (below).
//
// A file that cannot be opened does not stop the program: Open still returns a handle,
// error() says why, and every statement on it fails (each one retries the open, so the
// handle recovers once the cause is gone). A file that opens only for reading counts as
// one that cannot be opened: a write would fail on it long after the file is writable.
//
// The file can vanish or be replaced under a running program (a cleaner, a sync tool).
// Before each statement the handle asks SQLite whether its file has moved; if so it
// closes its connections, fails that statement (nothing is written into the deleted file)
// and the next statement opens the path anew. A connection that met a sign of a broken
// file (read-only, I/O, can't-open, not-a-database, corrupt) is closed, never reused.
// Prepare (below) brings a new or replaced file's tables up to date.
//
// Thread safety: all members may be used from any number of threads at once; the pool is
// guarded by mu_. An open transaction belongs to the thread that opened it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "orm/column.hpp"
#include "orm/error.hpp"

struct sqlite3;

namespace orm {

class Query;

// One result row, valid only inside the row callback of Database::Run.
class Row {
 public:
  int size() const;
  std::string_view name(int i) const;
  DbValue Get(int i) const;

 private:
  friend class Database;
  explicit Row(void* stmt) : stmt_(stmt) {}
  void* stmt_;
};

// Called for each result row; throwing (DbError or any std::exception) fails the statement.
using RowHandler = std::function<void(const Row&)>;

enum class RunKind {
  kRead,   // rows counted as returned
  kWrite,  // rows counted as changed
  kFirst,  // a read for which no row is traced as "record not found" (not thrown)
};

struct Outcome {
  int64_t rows = 0;            // returned (reads) or changed (writes)
  int64_t last_insert_id = 0;  // after an INSERT
};

class Database {
 public:
  struct Options {
    int max_open = 100;  // connections open at once
    int max_idle = 10;   // connections kept for reuse
    std::chrono::seconds max_lifetime{3600};
    int busy_timeout_ms = 5000;
    // Bytes the -wal file is cut back to once a checkpoint has copied it into the file.
    int64_t journal_size_limit = int64_t{64} << 20;
    // Told, beside the trace, of failures outside any statement (a failed automatic
    // checkpoint, once until one succeeds again); may be empty.
    std::function<void(const std::string&)> report;
  };

  // Opens (or creates) the file and checks that a first connection works. Never throws:
  // a failure is written to the trace as a layer error and kept in error().
  static std::shared_ptr<Database> Open(std::string path, Options options,
                                        std::source_location loc = std::source_location::current());
  static std::shared_ptr<Database> Open(std::string path,
                                        std::source_location loc = std::source_location::current()) {
    return Open(std::move(path), Options{}, loc);
  }
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }
  // Why the open failed; empty when the first connection worked.
  const std::string& error() const { return open_error_; }
  bool ok() const { return open_error_.empty(); }

  // Runs one statement with `params` bound to its `?`s, traces it, and throws DbError on
  // any failure. This is the path of every statement the layer issues.
  Outcome Run(std::string_view sql, const std::vector<DbValue>& params, const RowHandler& on_row, RunKind kind,
              std::source_location loc);
  // A statement without result rows; returns the rows changed.
  int64_t Exec(std::string_view sql, const std::vector<DbValue>& params = {},
               std::source_location loc = std::source_location::current());
  // A statement's result rows as plain values.
  std::vector<std::vector<DbValue>> Raw(std::string_view sql, const std::vector<DbValue>& params = {},
                                        std::source_location loc = std::source_location::current());

  // What brings a file's tables up to date; returns its error text, empty on success.
  using Preparer = std::function<std::string(Database&)>;
  // Keeps `prepare` and runs it now, returning its error text. Until it has succeeded,
  // and again after the file was replaced, it runs (one thread at a time) before the next
  // statement that is not inside a transaction; that statement runs whatever its outcome.
  // Called once, before the handle is shared.
  [[nodiscard]] std::string Prepare(Preparer prepare);

  // Query builders and record operations; defined in orm/query.hpp.
  template <class T>
  Query Model();  // operations issued for the record type T
  template <class T>
  Query Model(T& record);       // ... and for this record: its non-zero id is a condition
  Query Table(std::string name);  // operations on the bare table: updated_at never touched
  template <class... A>
  Query Where(std::string condition, const A&... args);
  template <class T>
  void Create(T& record, std::source_location loc = std::source_location::current());
  template <class T>
  void Save(T& record, std::source_location loc = std::source_location::current());

  // Runs `fn` as one transaction: COMMIT when it returns, ROLLBACK when it throws (the
  // exception goes on to the caller), so its writes are kept whole or not at all.
  //
  // Every statement this handle runs on the calling thread until `fn` returns (through
  // any Query or record operation, however deep in the callees) runs on the
  // transaction's one connection, so code that reaches the database through a shared
  // handle joins the transaction without being handed anything. The first such
  // statement opens it with BEGIN IMMEDIATE: the write lock is taken before anything is
  // read, so a check and the write that depends on it cannot be split by another
  // writer; waiting for it counts against the busy timeout, and a failure there is that
  // statement's failure. BEGIN, COMMIT and ROLLBACK are not traced; a COMMIT that fails
  // is traced as a layer error and throws DbError. A Transaction inside `fn` joins the
  // outer one.
  //
  // `fn` must not wait for other threads that write through this handle: they would
  // wait for this transaction's lock.
  void Transaction(const std::function<void()>& fn, std::source_location loc = std::source_location::current());

  // Pool figures, for tests and diagnostics.
  int open_connections() const;
  int idle_connections() const;

 private:
  struct Conn;
  struct OpenTransaction;
  Database(std::string path, Options options);
  // The transaction the calling thread has open on this handle; nullptr when none.
  OpenTransaction* OpenOnThisThread() const;
  std::unique_ptr<Conn> Acquire();
  void Release(std::unique_ptr<Conn> c);
  std::unique_ptr<Conn> Connect(uint64_t generation) const;
  bool Expired(const Conn& c) const;
  // Runs the preparer when the file it last prepared is not the current one.
  void PrepareIfNeeded();
  std::string RunPreparer();  // under prepare_mu_
  // The file of `c` moved: closes the idle connections, marks the busy ones to be closed
  // when released, clears the vanished file's leftovers and asks for a new Prepare.
  void DropMovedFile(const Conn& c);
  static int WalHook(void* self, struct sqlite3* db, const char* schema, int frames);

  const std::string path_;
  const Options options_;
  std::string open_error_;  // written once by Open, before the handle is shared

  mutable std::mutex mu_;  // guards idle_ and open_
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int open_ = 0;
  // Counts the files seen at path_: a connection of an older one is closed on release.
  std::atomic<uint64_t> generation_{0};
  // Held shared while a connection opens, alone while a moved file's leftovers are cleared.
  mutable std::shared_mutex reopen_mu_;

  std::mutex prepare_mu_;  // one preparer run at a time
  Preparer preparer_;
  static constexpr uint64_t kNotPrepared = UINT64_MAX;
  std::atomic<uint64_t> prepared_generation_{0};  // the file generation last prepared, or kNotPrepared
  std::atomic<bool> checkpoint_failing_{false};   // reported once per run of failures
  static thread_local const Database* preparing_;  // the handle this thread is preparing

  static thread_local OpenTransaction* innermost_;  // the calling thread's, newest first
};

}  // namespace orm
