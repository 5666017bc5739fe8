// The dashboard: its weight (every file the page loads, uncompressed), and the time from
// navigating to its postings panel to the list shown, on a database of 100,000 postings,
// in headless Chromium (bench/dashboard_load.js) against the service's own binary. The
// reference is the search the panel makes, timed alone over HTTP.
//
// The binary listens on the fixed port 9999: this benchmark must not run while the tests
// that start the binary run. It waits (up to a minute) for the port to be free.
//   bench_dashboard [--loads=N] [--keep]
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "figure.hpp"
#include "load_client.hpp"
#include "postings.hpp"
#include "service_fixture.hpp"
#include "ui/page_files.hpp"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kPort = 9999;
constexpr uint64_t kStored = 100000;

void WaitForFreePort() {
  for (int i = 0; TryConnect(kPort); ++i) {
    if (i == 0) std::cerr << "port 9999 is in use (tests running?); waiting\n";
    if (i >= 60) throw std::runtime_error("port 9999 stayed in use");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

void WaitForService(ChildProcess& p) {
  const auto t0 = Clock::now();
  while (!TryConnect(kPort)) {
    int status = 0;
    if (!p.Running(&status)) throw std::runtime_error(fmt::format("the service ended with status {}", status));
    if (Clock::now() - t0 > std::chrono::seconds(30)) throw std::runtime_error("the service did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs a command and returns its standard output.
std::string Output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (pclose(pipe) != 0) throw std::runtime_error(command + " failed");
  return out;
}

std::vector<double> Numbers(const std::string& list) {
  std::vector<double> v;
  const std::regex number(R"(-?[0-9.]+(?:e-?[0-9]+)?)");
  for (std::sregex_iterator m(list.begin(), list.end(), number), end; m != end; ++m) v.push_back(std::stod(m->str()));
  return v;
}

void Run(int loads, bool keep) {
  double weight = 0;
  for (const auto& f : ui::PageFiles()) weight += static_cast<double>(f.data.size());

  ScratchDir dir("dashboard", keep);
  const std::string path = (dir.path() / "test.db").string();
  {
    auto db = orm::Database::Open(path);
    Migrate(*db);
    Seed(*db);
  }
  double secs = FillPostings(path, 30'000'000, kStored);
  std::cerr << fmt::format("stored {} postings ({:.1f} s)\n", kStored, secs);
  std::ofstream(dir.path() / "config.yml") << "difyurl: \"\"\ntoken: \"\"\njobmatchplatform: coze\n";

  WaitForFreePort();
  ChildProcess service(KESA_BINARY, dir.path());
  service.Start();
  WaitForService(service);

  // The panel's own first request: the newest 20 postings and the count of all.
  LoadOptions search;
  search.port = kPort;
  search.connections = 1;
  search.requests = 50;
  search.request = [](uint64_t) { return GetRequest("/api/jobInfo/getJobInfoPage?page=1&limit=20"); };
  LoadResult searched = RunLoad(search);
  if (searched.failed) throw std::runtime_error("search failed: " + searched.first_failure);

  const std::string script = std::string(KESA_SOURCE_DIR) + "/bench/dashboard_load.js";
  const std::string reply =
      Output(fmt::format("node '{}' 'http://127.0.0.1:{}/ui/#jobs' {} 2>&2", script, kPort, loads));
  service.Kill();

  // {"shown":[...],"rows":20,"pager":"...","outside":0}
  std::smatch m;
  if (!std::regex_search(reply, m,
                         std::regex(R"re("shown":\[([^\]]*)\],"rows":(\d+),"pager":"([^"]*)","outside":(\d+))re")))
    throw std::runtime_error("unreadable reply of the browser: " + reply);
  const std::vector<double> shown = Numbers(m[1].str());
  if (m[2].str() != "20" || m[3].str().find("100,000") == std::string::npos)
    throw std::runtime_error("the panel did not show the first 20 of 100,000 postings: " + reply);
  if (m[4].str() != "0") throw std::runtime_error("the page asked for something outside loopback");
  std::cerr << fmt::format("loads (ms):");
  for (double s : shown) std::cerr << fmt::format(" {:.1f}", s);
  std::cerr << fmt::format(" (load {})\n", LoadAverage());

  Print({.id = "9a",
         .what = fmt::format("dashboard weight: the {} files the page loads, uncompressed", ui::PageFiles().size()),
         .value = weight / 1024.0,
         .unit = "KiB",
         .goal = Goal::kValueBelow,
         .bound = 300,
         .decimals = 1});
  Print({.id = "9b",
         .what = fmt::format(
             "dashboard: navigation to the postings list shown, 100,000 postings, headless Chromium, median of {}",
             shown.size()),
         .value = Median(shown),
         .unit = "ms",
         .reference = Median(searched.latency_ms),
         .reference_what = "the panel's search alone through HTTP",
         .goal = Goal::kValueBelow,
         .bound = 500,
         .decimals = 1});
  Print({.id = "9c", .what = "the same, slowest load", .value = Percentile(shown, 100), .unit = "ms", .decimals = 1});
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  int loads = 10;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--loads=", 0) == 0)
      loads = std::max(1, std::stoi(a.substr(8)));
    else if (a == "--keep")
      keep = true;
    else {
      std::cerr << "usage: bench_dashboard [--loads=N] [--keep]\n";
      return 2;
    }
  }
  try {
    bench::Run(loads, keep);
  } catch (const std::exception& e) {
    std::cerr << "bench_dashboard: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
