// What the check "has the database file moved?" costs each statement: SQLite's answer
// alone (one stat of the path on Linux), beside a one-row read through the record layer
// that includes it, on a file database as the service uses. The trace is off, so that the
// figures are the layer's own.
//   build/bench/bench_statement
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "orm/orm.hpp"

namespace {

std::filesystem::path g_file;
std::shared_ptr<orm::Database> g_db;
constexpr int kRows = 1000;

void BM_MovedFileCheck(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(g_file.string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  int moved = 0;
  for (auto _ : state) {
    sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
    benchmark::DoNotOptimize(moved);
  }
  if (moved) state.SkipWithError("the file moved");
  sqlite3_close_v2(db);
}

// A one-row read by id through the record layer: pool, prepared statement, the check.
void BM_OneRowRead(benchmark::State& state) {
  int64_t id = 0;
  for (auto _ : state) {
    id = id % kRows + 1;
    benchmark::DoNotOptimize(g_db->Raw("SELECT data FROM notes WHERE id = ?", {id}));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_file = std::filesystem::temp_directory_path() / ("kesa_bench_statement_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(g_file);
  g_file /= "test.db";
  orm::SetTraceOutput(nullptr);
  g_db = orm::Database::Open(g_file.string());
  g_db->Exec("CREATE TABLE notes (id integer PRIMARY KEY, data text)");
  g_db->Transaction([] {
    for (int i = 1; i <= kRows; ++i) g_db->Exec("INSERT INTO notes (data) VALUES (?)", {std::string(200, 'x')});
  });
  benchmark::RegisterBenchmark("moved_file_check", BM_MovedFileCheck)->Repetitions(5)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("one_row_read", BM_OneRowRead)->Repetitions(5)->ReportAggregatesOnly(true);
  benchmark::RunSpecifiedBenchmarks();
  g_db.reset();
  std::filesystem::remove_all(g_file.parent_path());
  return 0;
}
