// Intake of postings through real HTTP against the whole service in-process:
//   1. throughput and latency at 1 and 16 connections, beside the same statements run
//      straight through SQLite on a file of the same kind (DirectIntake), postings for
//      postings, in alternating rounds;
//   2. median intake latency with 1,000, 10,000 and 100,000 postings already stored, and
//      what the job_infos indexes cost each intake at 1,000.
// Beside the throughput, the CPU time each posting costs: the service's threads (HTTP,
// JSON, the statements, the statement trace and the request log: the process's CPU time
// less that of the thread running the load client) against the CPU time of the thread
// that runs the same statements straight through SQLite. Waiting for the disk is no CPU
// time, so this ratio holds whatever the disk's sync costs; the time the kernel spends in
// the syncs is in both.
// The statement trace and the request log stay on and write to standard output, as in the
// product: run with standard output sent to a file. Figures go to standard error.
//   bench_intake [--only=throughput|growth] [--rounds=N] [--samples=N] [--without-indexes] > out.txt
#include <fmt/format.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dao/dao.hpp"
#include "direct_intake.hpp"
#include "figure.hpp"
#include "load_client.hpp"
#include "models/models.hpp"
#include "orm/trace.hpp"
#include "postings.hpp"
#include "service/job_info_service.hpp"
#include "service_fixture.hpp"

namespace bench {
namespace {

constexpr const char* kIntake = "/api/jobInfo/addAndUpdateFrequentAndAiMatch";
using Clock = std::chrono::steady_clock;

// A reference database: the service's tables (and indexes) and the same seed data.
void PrepareReference(const std::string& path, bool without_indexes) {
  auto db = orm::Database::Open(path);
  Migrate(*db);
  Seed(*db);
  if (without_indexes) DropJobIndexes(*db);
}

// Postings first..first+count-1 through HTTP on `connections` connections.
LoadResult PostIntakes(uint16_t port, int connections, uint64_t first, uint64_t count) {
  LoadOptions o;
  o.port = port;
  o.connections = connections;
  o.requests = count;
  o.request = [first](uint64_t n) { return PostJsonRequest(kIntake, IntakeBody(MakePosting(first + n))); };
  LoadResult r = RunLoad(o);
  if (r.failed || r.completed != count)
    throw std::runtime_error(fmt::format("intake: {} of {} failed, first: {}", r.failed, count, r.first_failure));
  return r;
}

// CPU time in ms, user and system, of the whole process or of the calling thread.
struct Cpu {
  double user = 0, system = 0;
  double total() const { return user + system; }
  Cpu operator-(const Cpu& o) const { return {user - o.user, system - o.system}; }
  Cpu PerPosting(uint64_t count) const {
    return {user / static_cast<double>(count), system / static_cast<double>(count)};
  }
};

Cpu CpuOf(int who) {
  rusage u{};
  getrusage(who, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return {ms(u.ru_utime), ms(u.ru_stime)};
}

// Postings through HTTP as PostIntakes, with the CPU time of the service's threads per
// posting: the process's less the calling thread's, which runs the load client.
struct HttpRun {
  LoadResult load;
  Cpu cpu;  // per posting
};

HttpRun PostIntakesTimed(uint16_t port, int connections, uint64_t first, uint64_t count) {
  const Cpu process0 = CpuOf(RUSAGE_SELF), client0 = CpuOf(RUSAGE_THREAD);
  HttpRun out;
  out.load = PostIntakes(port, connections, first, count);
  const Cpu client = CpuOf(RUSAGE_THREAD) - client0;
  out.cpu = (CpuOf(RUSAGE_SELF) - process0 - client).PerPosting(count);
  return out;
}

struct DirectRun {
  double per_second = 0;
  std::vector<double> latency_ms;
  Cpu cpu;  // per posting, of the calling thread, which runs the statements
};

DirectRun TakeDirect(DirectIntake& direct, uint64_t first, uint64_t count) {
  std::vector<models::JobInfo> postings;
  for (uint64_t n = first; n < first + count; ++n) postings.push_back(MakePosting(n));
  DirectRun out;
  const Cpu cpu0 = CpuOf(RUSAGE_THREAD);
  auto start = Clock::now();
  for (auto& p : postings) {
    auto t0 = Clock::now();
    direct.Take(std::move(p));
    out.latency_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  out.per_second = static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
  out.cpu = (CpuOf(RUSAGE_THREAD) - cpu0).PerPosting(count);
  return out;
}

// ---- the reference issues the service's statements ----

// "[rows:N] statement" of every entry of a trace, colours stripped and times masked.
std::vector<std::string> Statements(const std::string& trace) {
  static const std::regex colour("\x1b\\[[0-9;]*m");
  std::vector<std::string> out;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    line = std::regex_replace(line, colour, "");
    size_t at = line.find("[rows:");
    if (at != std::string::npos) out.push_back(line.substr(at));
  }
  return out;
}

std::string MaskTimes(const std::string& s) {
  static const std::regex time(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d+)?([+-]\d{2}:?\d{2}|Z)?)");
  return std::regex_replace(s, time, "<time>");
}

// Runs a short sequence (a first posting that creates the day's task, another, an earlier
// copy found, a same-task repeat) through the service and through DirectIntake, and
// compares their statement traces.
void CheckSameStatements() {
  std::vector<models::JobInfo> sequence = {MakePosting(900000001), MakePosting(900000002), MakePosting(900000001),
                                           MakePosting(900000001)};
  sequence[2].Salary = "99-100K";  // a new posting of the same job: the earlier copy is found

  std::vector<std::string> service_side, direct_side;
  {
    ServiceFixture svc("check");
    std::ostringstream trace;
    orm::SetTraceOutput(&trace);
    for (auto p : sequence) service::jobInfoServiceImpl{}.AddAndUpdateFrequentAndAiMatch(p, false);
    orm::SetTraceOutput(&std::cout);
    service_side = Statements(trace.str());
  }
  ScratchDir dir("check-direct");
  const std::string path = (dir.path() / "test.db").string();
  PrepareReference(path, false);
  DirectIntake direct(path);
  const orm::Redactor redact = dao::MaskSecrets;
  direct.on_statement = [&](const std::string& sql, const std::vector<orm::DbValue>& params, int64_t rows) {
    direct_side.push_back(fmt::format("[rows:{}] {}", rows, orm::ExplainSql(sql, params, &redact)));
  };
  for (const auto& p : sequence) direct.Take(p);

  bool same = service_side.size() == direct_side.size();
  for (size_t i = 0; same && i < service_side.size(); ++i) same = MaskTimes(service_side[i]) == MaskTimes(direct_side[i]);
  if (!same) {
    std::cerr << "service statements:\n";
    for (const auto& s : service_side) std::cerr << "  " << MaskTimes(s).substr(0, 300) << "\n";
    std::cerr << "direct statements:\n";
    for (const auto& s : direct_side) std::cerr << "  " << MaskTimes(s).substr(0, 300) << "\n";
    throw std::runtime_error("the reference does not issue the service's statements");
  }
  std::cerr << "the reference issues the service's " << service_side.size() << " statements for "
            << sequence.size() << " postings\n";
}

// ---- figure 1 ----

void Throughput(int rounds, bool without_indexes) {
  ServiceFixture svc("intake");
  if (without_indexes) DropJobIndexes(svc.db());
  ScratchDir dir("intake-direct");
  const std::string path = (dir.path() / "test.db").string();
  PrepareReference(path, without_indexes);
  DirectIntake direct(path);

  uint64_t next = 0;
  PostIntakes(svc.port(), 1, next, 20);  // warm-up: the day's task, the connections
  TakeDirect(direct, next, 20);
  next += 20;

  struct Series {
    std::vector<double> per_second, direct_per_second, latency, direct_latency, cpu, direct_cpu;
  };
  Series s1, s16;
  for (int r = 0; r < rounds; ++r) {
    for (int conns : {1, 16}) {
      Series& s = conns == 1 ? s1 : s16;
      const uint64_t count = conns == 1 ? 200 : 400;
      HttpRun timed = PostIntakesTimed(svc.port(), conns, next, count);
      const LoadResult& via_http = timed.load;
      DirectRun straight = TakeDirect(direct, next, count);
      next += count;
      s.per_second.push_back(via_http.PerSecond());
      s.direct_per_second.push_back(straight.per_second);
      s.latency.insert(s.latency.end(), via_http.latency_ms.begin(), via_http.latency_ms.end());
      s.direct_latency.insert(s.direct_latency.end(), straight.latency_ms.begin(), straight.latency_ms.end());
      s.cpu.push_back(timed.cpu.total());
      s.direct_cpu.push_back(straight.cpu.total());
      std::cerr << fmt::format(
          "round {} at {:>2} connections: {:.0f}/s via HTTP, {:.0f}/s direct; CPU per posting (user+system) "
          "{:.3f}+{:.3f} ms via HTTP, {:.3f}+{:.3f} ms direct (load {})\n",
          r + 1, conns, via_http.PerSecond(), straight.per_second, timed.cpu.user, timed.cpu.system, straight.cpu.user,
          straight.cpu.system, LoadAverage());
    }
  }
  const std::string note = without_indexes ? " (without the job_infos indexes)" : "";
  const std::string ref = "same statements straight through SQLite";
  Print({.id = "1a", .what = "intake throughput, 1 connection, median of rounds" + note,
         .value = Median(s1.per_second), .unit = "postings/s", .reference = Median(s1.direct_per_second),
         .reference_what = ref, .goal = Goal::kRatioAtLeast, .bound = 0.6, .decimals = 0});
  Print({.id = "1b", .what = "intake latency, 1 connection, median" + note, .value = Median(s1.latency), .unit = "ms",
         .reference = Median(s1.direct_latency), .reference_what = ref, .goal = Goal::kRatioAtMost, .bound = 1 / 0.6});
  Print({.id = "1c", .what = "intake throughput, 16 connections, median of rounds" + note,
         .value = Median(s16.per_second), .unit = "postings/s", .reference = Median(s16.direct_per_second),
         .reference_what = ref, .goal = Goal::kRatioAtLeast, .bound = 0.6, .decimals = 0});
  Print({.id = "1d", .what = "intake latency, 16 connections, median (postings queue for the task lock)" + note,
         .value = Median(s16.latency), .unit = "ms"});
  Print({.id = "1e", .what = "intake latency, 16 connections, p99" + note, .value = Percentile(s16.latency, 99),
         .unit = "ms"});
  const std::string cpu_ref = "CPU time of the same statements straight through SQLite";
  Print({.id = "1f",
         .what = "CPU time per intake, 1 connection: the service's threads (HTTP, JSON, statements, trace, request log),"
                 " median of rounds" + note,
         .value = Median(s1.cpu), .unit = "ms", .reference = Median(s1.direct_cpu), .reference_what = cpu_ref,
         .goal = Goal::kRatioAtMost, .bound = 2, .decimals = 3});
  Print({.id = "1g", .what = "the same at 16 connections" + note, .value = Median(s16.cpu), .unit = "ms",
         .reference = Median(s16.direct_cpu), .reference_what = cpu_ref, .decimals = 3});
}

// ---- figure 2 ----

constexpr uint64_t kFillFirst = 10'000'000;  // fill postings never equal posted ones
uint64_t g_samples = 150;  // intakes measured at each size
constexpr int kGrowthRounds = 10;

// One database of the growth figure: stored postings, with or without the indexes.
struct Sized {
  std::string label;
  uint64_t rows;
  bool indexes;
  std::string path;
  std::vector<double> latency_ms;
};

// The same service takes turns on databases of each size, round after round, so that a
// busy moment of the shared disk (every intake waits for its commit's sync) falls on all sizes
// alike. The service reaches its database only through dao::Db(), so pointing the handle
// at another file switches it between requests.
void Growth(bool without_indexes) {
  ServiceFixture svc("growth");
  std::vector<Sized> sizes = {{"1000", 1000, !without_indexes},
                              {"10000", 10000, !without_indexes},
                              {"100000", 100000, !without_indexes}};
  // The indexes' price: the same intake on a small table without them.
  if (!without_indexes) sizes.push_back({"1000-without-indexes", 1000, false});
  for (auto& s : sizes) {
    std::filesystem::create_directories(svc.dir() / s.label);
    s.path = (svc.dir() / s.label / "test.db").string();
    PrepareReference(s.path, !s.indexes);
    double secs = FillPostings(s.path, kFillFirst, s.rows);
    std::cerr << fmt::format("stored {} postings{} ({:.1f} s)\n", s.rows, s.indexes ? "" : " without the indexes", secs);
  }
  uint64_t next = 0;
  const uint64_t per_round = std::max<uint64_t>(1, g_samples / kGrowthRounds);
  for (int r = 0; r < kGrowthRounds; ++r) {
    for (auto& s : sizes) {
      dao::Init(s.path);
      PostIntakes(svc.port(), 1, next, 3);  // a fresh connection and its cache
      next += 3;
      LoadResult got = PostIntakes(svc.port(), 1, next, per_round);
      next += per_round;
      s.latency_ms.insert(s.latency_ms.end(), got.latency_ms.begin(), got.latency_ms.end());
    }
    if (r % 5 != 4) continue;
    std::string line = fmt::format("after round {}:", r + 1);
    for (const auto& s : sizes)
      line += fmt::format(" {} p25/p50/p75 {:.2f}/{:.2f}/{:.2f} mean {:.2f} ms;", s.label, Percentile(s.latency_ms, 25),
                          Median(s.latency_ms), Percentile(s.latency_ms, 75), Mean(s.latency_ms));
    std::cerr << line << " (load " << LoadAverage() << ")\n";
  }
  const std::string note = without_indexes ? " (without the job_infos indexes)" : "";
  const double at_1k = Median(sizes[0].latency_ms), at_10k = Median(sizes[1].latency_ms),
               at_100k = Median(sizes[2].latency_ms);
  const std::string ref = "1,000 stored";
  Print({.id = "2a", .what = "intake latency, median, 1,000 postings stored" + note, .value = at_1k, .unit = "ms"});
  Print({.id = "2b", .what = "intake latency, median, 10,000 postings stored" + note, .value = at_10k, .unit = "ms",
         .reference = at_1k, .reference_what = ref, .goal = Goal::kRatioAtMost, .bound = 1.5});
  Print({.id = "2c", .what = "intake latency, median, 100,000 postings stored" + note, .value = at_100k, .unit = "ms",
         .reference = at_1k, .reference_what = ref, .goal = Goal::kRatioAtMost, .bound = 1.5});
  // Each intake waits for its commit's sync of the disk, whose times come in steps on this
  // kind of machine, so a median can jump by a whole step. The mean also carries the few
  // slowest syncs and automatic checkpoints of its samples: one 40 ms commit in 150 moves it
  // by a quarter of a millisecond, whatever the table's size (bench/RESULTS.md).
  Print({.id = "2d", .what = "intake latency, mean, 100,000 postings stored" + note,
         .value = Mean(sizes[2].latency_ms), .unit = "ms", .reference = Mean(sizes[0].latency_ms),
         .reference_what = "mean at 1,000 stored", .goal = Goal::kRatioAtMost, .bound = 1.5});
  if (!without_indexes)
    Print({.id = "2e", .what = "price of the job_infos indexes: intake median at 1,000 stored, with them",
           .value = at_1k, .unit = "ms", .reference = Median(sizes[3].latency_ms), .reference_what = "without them"});
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  std::string only;
  int rounds = 3;
  bool without_indexes = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--only=", 0) == 0) only = a.substr(7);
    else if (a.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::stoi(a.substr(9)));
    else if (a.rfind("--samples=", 0) == 0) bench::g_samples = std::max(1, std::stoi(a.substr(10)));
    else if (a == "--without-indexes") without_indexes = true;
    else {
      std::cerr << "usage: bench_intake [--only=throughput|growth] [--rounds=N] [--samples=N] [--without-indexes]"
                   " > out.txt\n";
      return 2;
    }
  }
  try {
    if (only.empty() || only == "throughput") {
      bench::CheckSameStatements();
      bench::Throughput(rounds, without_indexes);
    }
    if (only.empty() || only == "growth") bench::Growth(without_indexes);
  } catch (const std::exception& e) {
    std::cerr << "bench_intake: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
