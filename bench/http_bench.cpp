// What the service adds to the framework: GET /api/task/getRecentTask (one statement, the
// reply written from a record) against a route of the same server and middleware chain
// that replies a constant, both at 64 keep-alive connections, in alternating rounds.
// Standard output carries the service's console output: send it to a file.
//   bench_http [--rounds=N] [--seconds=S] > out.txt
#include <fmt/format.h>

#include <iostream>
#include <string>
#include <vector>

#include "figure.hpp"
#include "load_client.hpp"
#include "service_fixture.hpp"

namespace bench {
namespace {

constexpr int kConnections = 64;

// Any failed request throws, so a rate or latency that reaches Run comes from a round where each
// reply was accepted.
LoadResult Hammer(uint16_t port, const std::string& target, std::chrono::milliseconds duration) {
  LoadOptions o;
  o.port = port;
  o.connections = kConnections;
  o.duration = duration;
  // The text is built once, so formatting it costs the client nothing during the run. The lambda
  // may hold it by reference because RunLoad returns only after its last request.
  const std::string request = GetRequest(target);
  o.request = [&request](uint64_t) { return request; };
  LoadResult r = RunLoad(o);
  if (r.failed) throw std::runtime_error(fmt::format("{}: {} failed, first: {}", target, r.failed, r.first_failure));
  return r;
}

void Run(int rounds, std::chrono::milliseconds duration) {
  ServiceFixture svc("http");
  const std::string recent = "/api/task/getRecentTask";
  // Both warm-up results are dropped, so first-use costs stay out of the figures.
  Hammer(svc.port(), recent, std::chrono::milliseconds(500));  // warm-up: threads, connections
  Hammer(svc.port(), kConstantRoute, std::chrono::milliseconds(500));
  std::vector<double> service_rate, constant_rate, latency, constant_latency;
  for (int r = 0; r < rounds; ++r) {
    // The two routes run back to back, so a slow spell of the machine tends to hit both sides of
    // the ratio.
    LoadResult a = Hammer(svc.port(), recent, duration);
    LoadResult b = Hammer(svc.port(), kConstantRoute, duration);
    // Rates give one sample per round, while latencies are pooled over the rounds, so the p99
    // below ranks single requests and not round averages.
    service_rate.push_back(a.PerSecond());
    constant_rate.push_back(b.PerSecond());
    latency.insert(latency.end(), a.latency_ms.begin(), a.latency_ms.end());
    constant_latency.insert(constant_latency.end(), b.latency_ms.begin(), b.latency_ms.end());
    std::cerr << fmt::format("round {}: getRecentTask {:.0f}/s, constant {:.0f}/s; database connections {} open, "
                             "{} idle (load {})\n",
                             r + 1, a.PerSecond(), b.PerSecond(), svc.db().open_connections(),
                             svc.db().idle_connections(), LoadAverage());
  }
  const std::string ref = "constant route, same server and chain";
  // The bound is a share of the constant route's rate: at 10,000/s there, 7,000/s here is just
  // 0.7.
  Print({.id = "4a", .what = "GET /api/task/getRecentTask at 64 connections, median of rounds",
         .value = Median(service_rate), .unit = "requests/s", .reference = Median(constant_rate),
         .reference_what = ref, .goal = Goal::kRatioAtLeast, .bound = 0.7, .decimals = 0});
  Print({.id = "4b", .what = "GET /api/task/getRecentTask at 64 connections, latency p99",
         .value = Percentile(latency, 99), .unit = "ms", .reference = Percentile(constant_latency, 99),
         .reference_what = ref});
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  int rounds = 3;
  int seconds = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // At least one round is kept, so --rounds=0 runs as 1 and the medians have a sample.
    if (a.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::stoi(a.substr(9)));
    else if (a.rfind("--seconds=", 0) == 0) seconds = std::max(1, std::stoi(a.substr(10)));
    else {
      std::cerr << "usage: bench_http [--rounds=N] [--seconds=S] > out.txt\n";
      return 2;
    }
  }
  try {
    // The seconds apply per route and round: the defaults take 3 x 2 x 3 = 18 s, plus 1 s of
    // warm-up.
    bench::Run(rounds, std::chrono::seconds(seconds));
  } catch (const std::exception& e) {
    std::cerr << "bench_http: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
