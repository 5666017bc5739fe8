// The service's own binary on a database of a long-used installation: resident memory
// idle after start-up and after taking in postings and serving searches, and the time from
// starting the process to its first accepted connection.
//
// The binary listens on the fixed port 9999: this benchmark must not run while the tests
// that start the binary run. It waits (up to a minute) for the port to be free.
//   bench_footprint [--starts=N] [--keep]   (--keep leaves the working directory for inspection)
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "figure.hpp"
#include "load_client.hpp"
#include "postings.hpp"
#include "service_fixture.hpp"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kPort = 9999;
constexpr uint64_t kStored = 100000;
constexpr uint64_t kPosted = 1000;  // of kStored, taken in through HTTP
constexpr uint64_t kSearches = 1000;

void WaitForFreePort() {
  for (int i = 0; TryConnect(kPort); ++i) {
    if (i == 0) std::cerr << "port 9999 is in use (tests running?); waiting\n";
    if (i >= 60) throw std::runtime_error("port 9999 stayed in use");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// Starts the binary and returns the milliseconds until it accepted a connection.
double StartAndTime(ChildProcess& p) {
  auto t0 = Clock::now();
  p.Start();
  for (;;) {
    if (TryConnect(kPort)) return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    int status = 0;
    if (!p.Running(&status)) throw std::runtime_error(fmt::format("the service ended with status {}", status));
    if (Clock::now() - t0 > std::chrono::seconds(30)) throw std::runtime_error("the service did not start");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

double MiB(long kib) { return static_cast<double>(kib) / 1024.0; }

// The views the client opens most: newest, suggested, not applied for, large companies, a
// part of the job name, and all of them together; pages 1 to 3 of 20.
const std::vector<std::string> kViews = {
      "",
      "&suggest=true&aiComplete=true&suggestMatch=60",
      "&delivered=false",
      "&isBigCompany=true&delivered=false",
      "&jobName=Go",
    "&jobName=%E5%BC%80%E5%8F%91&delivered=false&suggest=true&aiComplete=true&suggestMatch=60&isBigCompany=true",
};
std::string SearchTarget(uint64_t n) {
  return fmt::format("/api/jobInfo/getJobInfoPage?page={}&limit=20{}", 1 + n / kViews.size() % 3,
                     kViews[n % kViews.size()]);
}

void Run(int starts, bool keep) {
  ScratchDir dir("footprint", keep);
  const std::string path = (dir.path() / "test.db").string();
  {
    auto db = orm::Database::Open(path);
    Migrate(*db);
    Seed(*db);
  }
  double secs = FillPostings(path, 20'000'000, kStored - kPosted);
  std::cerr << fmt::format("stored {} postings ({:.1f} s)\n", kStored - kPosted, secs);
  std::ofstream(dir.path() / "config.yml") << "difyurl: \"\"\ntoken: \"\"\njobmatchplatform: coze\n";

  WaitForFreePort();
  ChildProcess service(KESA_BINARY, dir.path());
  double first_start = StartAndTime(service);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idle = MiB(service.RssKiB());
  std::cerr << fmt::format("started in {:.1f} ms; idle {:.1f} MiB\n", first_start, idle);

  LoadOptions intake;
  intake.port = kPort;
  intake.connections = 16;
  intake.requests = kPosted;
  intake.request = [](uint64_t n) {
    return PostJsonRequest("/api/jobInfo/addAndUpdateFrequentAndAiMatch", IntakeBody(MakePosting(n)));
  };
  LoadResult posted = RunLoad(intake);
  if (posted.failed) throw std::runtime_error("intake failed: " + posted.first_failure);
  LoadOptions search;
  search.port = kPort;
  search.connections = 4;
  search.requests = kSearches;
  search.request = [](uint64_t n) { return GetRequest(SearchTarget(n)); };
  LoadResult searched = RunLoad(search);
  if (searched.failed) throw std::runtime_error("search failed: " + searched.first_failure);
  std::cerr << fmt::format("{} postings at {:.0f}/s, {} searches at {:.0f}/s (median {:.1f} ms, p99 {:.1f} ms)\n",
                           kPosted, posted.PerSecond(), kSearches, searched.PerSecond(), Median(searched.latency_ms),
                           Percentile(searched.latency_ms, 99));
  for (size_t v = 0; v < kViews.size(); ++v) {
    std::vector<double> of_view;
    for (size_t i = 0; i < searched.request.size(); ++i)
      if (searched.request[i] % kViews.size() == v) of_view.push_back(searched.latency_ms[i]);
    std::cerr << fmt::format("  view \"{}\": median {:.1f} ms\n", kViews[v], Median(of_view));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double loaded = MiB(service.RssKiB());
  service.Kill();

  std::vector<double> startup;
  for (int i = 0; i < starts; ++i) {
    WaitForFreePort();
    ChildProcess again(KESA_BINARY, dir.path());
    startup.push_back(StartAndTime(again));
    again.Kill();
  }
  // A database from before the job_infos indexes: the first start builds them, once.
  {
    auto db = orm::Database::Open(path);
    DropJobIndexes(*db);
  }
  WaitForFreePort();
  ChildProcess upgrading(KESA_BINARY, dir.path());
  const double upgrade = StartAndTime(upgrading);
  upgrading.Kill();

  std::cerr << fmt::format("start-up times (ms):");
  for (double s : startup) std::cerr << fmt::format(" {:.1f}", s);
  std::cerr << fmt::format(" (load {})\n", LoadAverage());

  Print({.id = "6a", .what = "resident memory, idle after start-up (99,000 postings stored)", .value = idle,
         .unit = "MiB", .goal = Goal::kValueBelow, .bound = 15, .decimals = 1});
  Print({.id = "6b",
         .what = "resident memory after 1,000 intakes (100,000 stored; 16 connections) and 1,000 searches (4 connections)",
         .value = loaded, .unit = "MiB", .goal = Goal::kValueBelow, .bound = 40, .decimals = 1});
  Print({.id = "6c", .what = fmt::format("start-up to the first accepted connection, 100,000 postings, median of {}", starts),
         .value = Median(startup), .unit = "ms", .goal = Goal::kValueBelow, .bound = 200, .decimals = 1});
  Print({.id = "6d", .what = "search through HTTP on 100,000 postings, client views mixed, median (4 connections)",
         .value = Median(searched.latency_ms), .unit = "ms"});
  Print({.id = "6e", .what = "first start-up on a 100,000-posting database from before the job_infos indexes (builds them)",
         .value = upgrade, .unit = "ms", .reference = Median(startup), .reference_what = "later start-ups", .decimals = 1});
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  int starts = 5;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--starts=", 0) == 0) starts = std::max(1, std::stoi(a.substr(9)));
    else if (a == "--keep") keep = true;
    else {
      std::cerr << "usage: bench_footprint [--starts=N] [--keep]\n";
      return 2;
    }
  }
  try {
    bench::Run(starts, keep);
  } catch (const std::exception& e) {
    std::cerr << "bench_footprint: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
