// Files that fail to write, as on a full disk or under another program's lock: automatic
// checkpoints that cannot write into the database file (the -wal file then grows with
// every commit, so the failure must be told rather than dropped), and a connection that
// met an I/O error, which must not be used again.
#include <sqlite3.h>

#include <atomic>

#include "orm_fixture.hpp"

namespace ormtest {
namespace {

// A VFS over the default one whose writes to main database files, or to -wal files, fail
// on request.
std::atomic<bool> fail_database_writes{false};
std::atomic<bool> fail_wal_writes{false};

struct FaultyFile {
  sqlite3_file base;
  sqlite3_file* real;  // the default VFS's file, in the same allocation after this one
  bool main_db;
  bool wal;
};

sqlite3_vfs* real_vfs = nullptr;
sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<FaultyFile*>(f)->real; }

int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), b, n, o); }
int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  const FaultyFile* file = reinterpret_cast<FaultyFile*>(f);
  if ((file->main_db && fail_database_writes.load()) || (file->wal && fail_wal_writes.load()))
    return SQLITE_IOERR_WRITE;
  return Real(f)->pMethods->xWrite(Real(f), b, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 n) { return Real(f)->pMethods->xTruncate(Real(f), n); }
int Sync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* n) { return Real(f)->pMethods->xFileSize(Real(f), n); }
int Lock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
int Unlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int i, int size, int extend, void volatile** p) {
  return Real(f)->pMethods->xShmMap(Real(f), i, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); }
int Fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return Real(f)->pMethods->xFetch(Real(f), o, n, p); }
int Unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), o, p); }

const sqlite3_io_methods kMethods = {
    3,           Close,      Read,       Write,   Truncate, Sync,    FileSize, Lock,  Unlock,  CheckReservedLock,
    FileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, Fetch, Unfetch};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
  auto* file = reinterpret_cast<FaultyFile*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  file->wal = (flags & SQLITE_OPEN_WAL) != 0;
  int rc = real_vfs->xOpen(real_vfs, name, file->real, flags, out);
  file->base.pMethods = file->real->pMethods ? &kMethods : nullptr;
  return rc;
}

class FaultyFiles : public OrmTest {
 protected:
  void SetUp() override {
    real_vfs = sqlite3_vfs_find(nullptr);
    faulty_ = *real_vfs;
    faulty_.zName = "kesa-faulty";
    faulty_.szOsFile = static_cast<int>(sizeof(FaultyFile)) + real_vfs->szOsFile;
    faulty_.xOpen = Open;
    ASSERT_EQ(sqlite3_vfs_register(&faulty_, 1), SQLITE_OK);  // the default for every new connection
    OrmTest::SetUp();
    orm::AutoMigrate<Setting>(*db_);
  }
  void TearDown() override {
    fail_database_writes = false;
    fail_wal_writes = false;
    OrmTest::TearDown();
    sqlite3_vfs_register(real_vfs, 1);
    sqlite3_vfs_unregister(&faulty_);
  }
  // One commit of about 1,500 pages: past the automatic checkpoint's 1,000.
  void CommitManyPages() {
    db_->Exec(
        "INSERT INTO settings (key, data) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
        "1500) SELECT 'k', replace(hex(zeroblob(1500)), '0', 'x') FROM n");
  }
  size_t Reports() {
    std::string text = TakeTrace();
    size_t n = 0;
    const std::string said = "automatic checkpoint of " + (dir_ / "test.db").string() + " failed";
    for (size_t at = text.find(said); at != std::string::npos; at = text.find(said, at + 1)) ++n;
    return n;
  }

  sqlite3_vfs faulty_{};
};

TEST_F(FaultyFiles, FailedAutomaticCheckpointIsReportedOnceUntilOneSucceeds) {
  orm::SetTraceOutput(&trace_);
  TakeTrace();
  fail_database_writes = true;
  ASSERT_NO_THROW(CommitManyPages());  // the commits themselves are whole in the -wal
  EXPECT_EQ(Reports(), 1u);
  ASSERT_NO_THROW(CommitManyPages());
  EXPECT_EQ(Reports(), 0u) << "told once while it keeps failing";

  fail_database_writes = false;
  CommitManyPages();
  EXPECT_EQ(Reports(), 0u);
  EXPECT_EQ(db_->Model<Setting>().Count(), 4500);

  fail_database_writes = true;
  CommitManyPages();
  EXPECT_EQ(Reports(), 1u) << "a new failure after a success is told again";
}

TEST_F(FaultyFiles, ConnectionThatMetAnIoErrorIsClosedNotKept) {
  db_->Model<Setting>().Count();
  ASSERT_EQ(db_->idle_connections(), 1);
  fail_wal_writes = true;
  EXPECT_THROW(db_->Exec("INSERT INTO settings (key, data) VALUES ('k', 'v')"), orm::DbError);
  EXPECT_EQ(db_->idle_connections(), 0);
  EXPECT_EQ(db_->open_connections(), 0);
  fail_wal_writes = false;
  db_->Exec("INSERT INTO settings (key, data) VALUES ('k', 'v')");
  EXPECT_EQ(db_->Model<Setting>().Count(), 1);
  EXPECT_EQ(db_->idle_connections(), 1);
}

}  // namespace
}  // namespace ormtest
