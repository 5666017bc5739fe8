#include "orm/database.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <unordered_map>

#include "orm/trace.hpp"

namespace orm {

// One open connection and the statements it has prepared, kept by their text so the same
// statement is parsed once per connection rather than once per run.
struct Database::Conn {
  static constexpr size_t kMaxCachedStatements = 64;

  sqlite3* db = nullptr;
  uint64_t generation = 0;  // of the file it opened
  bool broken = false;      // met a sign of a broken file: closed, never reused
  std::chrono::steady_clock::time_point born = std::chrono::steady_clock::now();
  std::unordered_map<std::string, sqlite3_stmt*> statements;

  ~Conn() {
    for (auto& [sql, st] : statements) sqlite3_finalize(st);
    if (db) sqlite3_close_v2(db);
  }

  // The prepared form of `sql` (every run resets it when done); nullptr with the code in
  // `rc` when it does not prepare.
  sqlite3_stmt* Prepare(std::string_view sql, int& rc) {
    std::string key(sql);
    if (auto it = statements.find(key); it != statements.end()) {
      rc = SQLITE_OK;
      return it->second;
    }
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK || !st) return st;  // !st: only white space or a comment
    // Statements built from id lists differ in length each time; a full cache starts over
    // rather than growing without bound.
    if (statements.size() >= kMaxCachedStatements) {
      for (auto& [text, old] : statements) sqlite3_finalize(old);
      statements.clear();
    }
    statements.emplace(std::move(key), st);
    return st;
  }
};

namespace {

sqlite3_stmt* Stmt(void* p) { return static_cast<sqlite3_stmt*>(p); }

// Ends a run of a cached statement on every way out: an unfinished read would otherwise keep
// its snapshot of the file open, and a later run binding fewer values would see old ones.
struct StatementReset {
  sqlite3_stmt* st = nullptr;
  ~StatementReset() {
    if (!st) return;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
};

// SQLite's memory statistics take one process-wide mutex on every allocation, which
// concurrent statements contend on; nothing here reads them. This must run before SQLite
// initializes itself, that is before the first connection is opened.
void ConfigureSqliteOnce() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

int Bind(sqlite3_stmt* st, int i, const DbValue& v) {
  if (auto* n = std::get_if<int64_t>(&v)) return sqlite3_bind_int64(st, i, *n);
  if (auto* d = std::get_if<double>(&v)) return sqlite3_bind_double(st, i, *d);
  if (auto* s = std::get_if<std::string>(&v))
    return sqlite3_bind_text64(st, i, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return sqlite3_bind_null(st, i);
}

bool IsMemory(const std::string& path) { return path == ":memory:" || path.empty(); }

// A statement of the layer's own (settings, transaction control): never traced.
void ExecUntraced(sqlite3* db, const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return;
  std::string msg = err ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  throw DbError(msg, rc);
}

// Result codes after which a connection is not trusted again: its file became read-only,
// failed to read or write, vanished or holds garbage. A new connection sees the file as it
// is now.
bool BreaksConnection(int code) {
  switch (code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return true;
    default: return false;
  }
}

// Whether the file the connection has open is no longer the one at its path (deleted,
// renamed, replaced). VFSes that cannot tell (Windows, where an open file cannot be
// deleted) answer nothing, read as "not moved".
bool FileMoved(sqlite3* db) {
  int moved = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
  return moved != 0;
}

std::string MovedFileText(const std::string& path) {
  return "the database file " + path + " was moved or deleted while in use: nothing was written, and the " +
         "next statement opens it anew";
}

// SQLite's own threshold for an automatic checkpoint.
constexpr int kAutoCheckpointFrames = 1000;

}  // namespace

thread_local const Database* Database::preparing_ = nullptr;

// A transaction a thread has opened on one handle; it holds a connection from the first
// statement that runs in it until it ends.
struct Database::OpenTransaction {
  const Database* db;
  std::unique_ptr<Conn> conn;
  OpenTransaction* outer;
};

thread_local Database::OpenTransaction* Database::innermost_ = nullptr;

int Row::size() const { return sqlite3_column_count(Stmt(stmt_)); }

std::string_view Row::name(int i) const {
  const char* n = sqlite3_column_name(Stmt(stmt_), i);
  return n ? std::string_view(n) : std::string_view();
}

DbValue Row::Get(int i) const {
  sqlite3_stmt* st = Stmt(stmt_);
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return static_cast<int64_t>(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: return sqlite3_column_double(st, i);
    case SQLITE_NULL: return std::monostate{};
    default: {
      const unsigned char* t = sqlite3_column_text(st, i);
      int n = sqlite3_column_bytes(st, i);
      return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n));
    }
  }
}

Database::Database(std::string path, Options options) : path_(std::move(path)), options_(options) {}

Database::~Database() = default;

std::shared_ptr<Database> Database::Open(std::string path, Options options, std::source_location loc) {
  if (IsMemory(path)) {
    // Every connection to ":memory:" is a database of its own: keep exactly one.
    options.max_open = 1;
    options.max_idle = 1;
    options.max_lifetime = std::chrono::seconds::max();
  }
  if (options.max_open < 1) options.max_open = 1;
  if (options.max_idle < 0) options.max_idle = 0;
  ConfigureSqliteOnce();
  std::shared_ptr<Database> db(new Database(std::move(path), options));
  try {
    db->Release(db->Acquire());
  } catch (const DbError& e) {
    db->open_error_ = e.what();
    TraceMessage(TraceLevel::kError, std::string("failed to initialize database, got error ") + e.what(), loc);
  }
  return db;
}

std::unique_ptr<Database::Conn> Database::Connect(uint64_t generation) const {
  auto c = std::make_unique<Conn>();
  c->generation = generation;
  std::shared_lock opening(reopen_mu_);
  int rc = sqlite3_open_v2(path_.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = c->db ? sqlite3_errmsg(c->db) : sqlite3_errstr(rc);
    throw DbError(msg, rc);
  }
  // SQLite falls back to reading when it may not write; such a connection would fail
  // every write until it expires, long after the file is writable again.
  if (sqlite3_db_readonly(c->db, "main") == 1)
    throw DbError("the database file " + path_ + " can only be opened for reading", SQLITE_READONLY);
  sqlite3_busy_timeout(c->db, options_.busy_timeout_ms);
  const std::string size_limit = "PRAGMA journal_size_limit=" + std::to_string(options_.journal_size_limit);
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", size_limit.c_str()})
    ExecUntraced(c->db, pragma);
  if (!IsMemory(path_)) sqlite3_wal_hook(c->db, &Database::WalHook, const_cast<Database*>(this));
  return c;
}

// SQLite's automatic checkpoint, whose outcome SQLite drops: a checkpoint that cannot
// write leaves the -wal file growing with every commit, so its failure is reported.
int Database::WalHook(void* self, sqlite3* db, const char* schema, int frames) {
  if (frames < kAutoCheckpointFrames) return SQLITE_OK;
  auto* d = static_cast<Database*>(self);
  int rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {  // busy: another one runs
    if (rc == SQLITE_OK) d->checkpoint_failing_.store(false, std::memory_order_relaxed);
    return SQLITE_OK;
  }
  if (d->checkpoint_failing_.exchange(true)) return SQLITE_OK;
  std::string msg = "automatic checkpoint of " + d->path_ + " failed (" + sqlite3_errmsg(db) + "): its -wal file " +
                    "grows until a checkpoint succeeds";
  TraceMessage(TraceLevel::kError, msg);
  if (d->options_.report) d->options_.report(msg);
  return SQLITE_OK;  // the commit itself has happened
}

bool Database::Expired(const Conn& c) const {
  if (options_.max_lifetime == std::chrono::seconds::max()) return false;
  return std::chrono::steady_clock::now() - c.born >= options_.max_lifetime;
}

std::unique_ptr<Database::Conn> Database::Acquire() {
  // A connection opened past the idle bound is closed again as soon as it is released, so
  // under a burst one freed a moment later is cheaper than opening another.
  constexpr auto kBriefWait = std::chrono::milliseconds(2);
  bool waited = false;
  std::unique_lock lock(mu_);
  for (;;) {
    while (!idle_.empty()) {
      std::unique_ptr<Conn> c = std::move(idle_.back());
      idle_.pop_back();
      if (!Expired(*c)) return c;
      --open_;
      lock.unlock();
      c.reset();  // closed outside the lock
      lock.lock();
    }
    if (open_ < options_.max_open) {
      if (open_ >= options_.max_idle && !waited) {
        waited = true;
        freed_.wait_for(lock, kBriefWait);
        continue;
      }
      ++open_;
      const uint64_t generation = generation_.load();
      lock.unlock();
      try {
        return Connect(generation);
      } catch (...) {
        lock.lock();
        --open_;
        freed_.notify_one();
        throw;
      }
    }
    freed_.wait(lock);
  }
}

void Database::Release(std::unique_ptr<Conn> c) {
  std::unique_ptr<Conn> closing;
  {
    std::lock_guard lock(mu_);
    // A connection still inside a transaction (its ROLLBACK failed) is never handed on.
    if (c->broken || c->generation != generation_.load() || Expired(*c) || !sqlite3_get_autocommit(c->db) ||
        static_cast<int>(idle_.size()) >= options_.max_idle) {
      --open_;
      closing = std::move(c);
    } else {
      idle_.push_back(std::move(c));
    }
  }
  freed_.notify_one();
}

int Database::open_connections() const {
  std::lock_guard lock(mu_);
  return open_;
}

int Database::idle_connections() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(idle_.size());
}

Outcome Database::Run(std::string_view sql, const std::vector<DbValue>& params, const RowHandler& on_row,
                      RunKind kind, std::source_location loc) {
  auto start = std::chrono::steady_clock::now();
  Outcome out;
  int64_t traced_rows = -1;
  std::string error;
  int code = 0;

  // Inside a transaction of this thread the statement runs on its connection; its first
  // statement borrows one and begins it. Otherwise one is borrowed for this statement.
  OpenTransaction* tx = OpenOnThisThread();
  if (!tx) PrepareIfNeeded();
  Conn* c = tx ? tx->conn.get() : nullptr;
  std::unique_ptr<Conn> borrowed;
  bool fresh = false;  // borrowed by this statement
  if (!c) {
    try {
      borrowed = Acquire();
      fresh = true;
      if (tx) {
        ExecUntraced(borrowed->db, "BEGIN IMMEDIATE");
        tx->conn = std::move(borrowed);
      }
    } catch (const DbError& e) {
      error = e.what();
      code = e.code();
    }
    if (error.empty()) c = tx ? tx->conn.get() : borrowed.get();
  }
  // A connection is checked against its path when it is borrowed; a transaction's is checked
  // again before its COMMIT, so nothing lands in a file that is gone.
  if (c && fresh && FileMoved(c->db)) {
    DropMovedFile(*c);
    error = MovedFileText(path_);
    code = SQLITE_CANTOPEN;
    c = nullptr;
  }
  if (c) {
    sqlite3* db = c->db;
    {
      StatementReset f;  // before the connection goes back to the pool
      int rc = SQLITE_OK;
      f.st = c->Prepare(sql, rc);
      if (rc != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        code = rc;
      }
      for (size_t i = 0; error.empty() && i < params.size(); ++i) {
        rc = Bind(f.st, static_cast<int>(i + 1), params[i]);
        if (rc != SQLITE_OK) {
          error = sqlite3_errmsg(db);
          code = rc;
        }
      }
      int64_t returned = 0;
      while (error.empty() && f.st) {
        rc = sqlite3_step(f.st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
          error = sqlite3_errmsg(db);
          code = rc;
          break;
        }
        ++returned;
        if (!on_row) continue;
        try {
          on_row(Row(f.st));
        } catch (const DbError& e) {
          error = e.what();
          code = e.code();
        } catch (const std::exception& e) {
          error = e.what();
        } catch (...) {
          error = "unknown exception in a row handler";
        }
      }
      if (error.empty()) {
        out.rows = kind == RunKind::kWrite ? sqlite3_changes64(db) : returned;
        out.last_insert_id = sqlite3_last_insert_rowid(db);
        traced_rows = out.rows;
      }
    }
  }
  if (c && BreaksConnection(code)) c->broken = true;
  if (borrowed) Release(std::move(borrowed));

  TraceEntry entry;
  entry.sql = sql;
  entry.params = &params;
  entry.elapsed = std::chrono::steady_clock::now() - start;
  entry.rows = traced_rows;
  entry.loc = loc;
  if (!error.empty()) entry.error = error;
  else if (kind == RunKind::kFirst && out.rows == 0) entry.error = kRecordNotFound;
  TraceStatement(entry);
  if (!error.empty()) throw DbError(error, code);
  return out;
}

Database::OpenTransaction* Database::OpenOnThisThread() const {
  for (OpenTransaction* t = innermost_; t; t = t->outer)
    if (t->db == this) return t;
  return nullptr;
}

void Database::Transaction(const std::function<void()>& fn, std::source_location loc) {
  if (OpenOnThisThread()) return fn();  // joins the transaction already open
  PrepareIfNeeded();  // its statements, inside the transaction, would not
  OpenTransaction tx{this, nullptr, innermost_};
  innermost_ = &tx;
  // On every way out the thread leaves the transaction, and one that was not committed
  // is rolled back before its connection goes back to the pool.
  struct Close {
    Database& db;
    OpenTransaction& tx;
    ~Close() {
      innermost_ = tx.outer;
      if (!tx.conn) return;
      // Fails harmlessly when SQLite has already rolled back on its own (a full disk).
      sqlite3_exec(tx.conn->db, "ROLLBACK", nullptr, nullptr, nullptr);
      db.Release(std::move(tx.conn));
    }
  } close{*this, tx};

  fn();
  if (!tx.conn) return;  // no statement ran: nothing to commit
  try {
    if (FileMoved(tx.conn->db)) {
      DropMovedFile(*tx.conn);
      throw DbError(MovedFileText(path_), SQLITE_CANTOPEN);
    }
    ExecUntraced(tx.conn->db, "COMMIT");
  } catch (const DbError& e) {
    if (BreaksConnection(e.code())) tx.conn->broken = true;
    TraceMessage(TraceLevel::kError, std::string("failed to commit transaction, got error ") + e.what(), loc);
    throw;
  }
  Release(std::move(tx.conn));
}

std::string Database::Prepare(Preparer prepare) {
  std::lock_guard lock(prepare_mu_);
  preparer_ = std::move(prepare);
  return RunPreparer();
}

void Database::PrepareIfNeeded() {
  if (prepared_generation_.load(std::memory_order_acquire) == generation_.load(std::memory_order_acquire)) return;
  if (preparing_ == this) return;  // the preparer's own statements
  std::lock_guard lock(prepare_mu_);
  if (!preparer_ || prepared_generation_.load() == generation_.load()) return;
  (void)RunPreparer();  // a failure is in the trace; the statement goes on and meets it
}

std::string Database::RunPreparer() {
  const uint64_t generation = generation_.load();
  preparing_ = this;
  std::string error;
  try {
    error = preparer_(*this);
  } catch (const std::exception& e) {
    error = e.what();
  }
  preparing_ = nullptr;
  prepared_generation_.store(error.empty() ? generation : kNotPrepared, std::memory_order_release);
  return error;
}

void Database::DropMovedFile(const Conn& c) {
  std::vector<std::unique_ptr<Conn>> closing;
  {
    std::lock_guard lock(mu_);
    if (c.generation != generation_.load()) return;  // another thread saw it first
    generation_.fetch_add(1);
    open_ -= static_cast<int>(idle_.size());
    closing.swap(idle_);
  }
  freed_.notify_all();
  closing.clear();
  std::unique_lock alone(reopen_mu_);  // no connection is opening meanwhile
  // The -wal and -shm of a deleted file belong to it alone: SQLite would replay that -wal
  // into the new, empty file at the same path. A file put in its place keeps them.
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec) && !ec) {
    std::filesystem::remove(path_ + "-wal", ec);
    std::filesystem::remove(path_ + "-shm", ec);
  }
}

int64_t Database::Exec(std::string_view sql, const std::vector<DbValue>& params, std::source_location loc) {
  return Run(sql, params, nullptr, RunKind::kWrite, loc).rows;
}

std::vector<std::vector<DbValue>> Database::Raw(std::string_view sql, const std::vector<DbValue>& params,
                                                std::source_location loc) {
  std::vector<std::vector<DbValue>> rows;
  Run(
      sql, params,
      [&](const Row& r) {
        std::vector<DbValue> row;
        row.reserve(static_cast<size_t>(r.size()));
        for (int i = 0; i < r.size(); ++i) row.push_back(r.Get(i));
        rows.push_back(std::move(row));
      },
      RunKind::kRead, loc);
  return rows;
}

}  // namespace orm
