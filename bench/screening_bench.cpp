// The preview of proposed screening lists on a database of realistic size: 100,000 postings
// collected over the last 90 days, the five exclusion words of the seeded profile plus five
// more, and ten companies to blacklist, tried on the last 30 days. Measured through HTTP
// against the whole service in-process (one connection, requests one after another), and
// the service call alone.
//
// The statement trace and the request log stay on and write to standard output, as in the
// product: run with standard output sent to a file. Figures go to standard error.
//   bench_screening [--samples=N] > out.txt
#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dto/screening.hpp"
#include "figure.hpp"
#include "json/record.hpp"
#include "load_client.hpp"
#include "postings.hpp"
#include "service/screening_service.hpp"
#include "service_fixture.hpp"

namespace bench {
namespace {

constexpr uint64_t kPostings = 100000;
constexpr double kGoalMs = 200;

dto::ScreeningPreviewParam Proposed() {
  dto::ScreeningPreviewParam p;
  p.JobExclusion =
      std::vector<std::string>{"实习", "销售", "客服", "驻场", "外包", "测试", "运维", "Java", "助理", "兼职"};
  std::vector<std::string> companies;
  for (int i = 0; i < 10; ++i) companies.push_back(CompanyName(i * 37));
  p.Blacklist = companies;
  p.Days = 30;
  return p;
}

int Run(int samples) {
  ServiceFixture service("bench_screening");
  const double fill_s = FillPostings(service.db_path(), 0, kPostings);
  std::cerr << fmt::format("filled {} postings in {:.1f} s; load average {}\n", kPostings, fill_s, LoadAverage());

  const dto::ScreeningPreviewParam proposed = Proposed();
  const std::string body = json::ToJson(proposed);
  LoadOptions o;
  o.port = service.port();
  o.connections = 1;
  o.requests = static_cast<uint64_t>(samples);
  o.request = [&](uint64_t) { return PostJsonRequest("/api/screening/preview", body); };
  LoadResult http = RunLoad(o);
  if (http.failed || http.completed != o.requests)
    throw std::runtime_error(fmt::format("preview: {} failed, first: {}", http.failed, http.first_failure));

  std::vector<double> direct_ms;
  dto::ScreeningPreview last;
  for (int i = 0; i < samples; ++i) {
    const auto start = std::chrono::steady_clock::now();
    last = service::screeningServiceImpl{}.Preview(proposed);
    direct_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::cerr << fmt::format("the lists would screen {} postings of the last 30 days\n", last.Total);
  if (last.Total == 0) throw std::runtime_error("the proposed lists screen nothing: the figure would prove nothing");

  Print({.id = "8a",
         .what = "screening preview over HTTP, 30 days of 100,000 stored postings, 10 words and 10 companies, median",
         .value = Median(http.latency_ms),
         .unit = "ms",
         .goal = Goal::kValueBelow,
         .bound = kGoalMs});
  Print({.id = "8b", .what = "the same, p99", .value = Percentile(http.latency_ms, 99), .unit = "ms"});
  Print({.id = "8c",
         .what = "the same preview, the service call alone, median",
         .value = Median(direct_ms),
         .unit = "ms"});
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  int samples = 30;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--samples=", 0) == 0) samples = std::stoi(a.substr(10));
  }
  try {
    return bench::Run(samples);
  } catch (const std::exception& e) {
    std::cerr << "bench_screening: " << e.what() << "\n";
    return 1;
  }
}
