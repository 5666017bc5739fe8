#pragma once
// The figures a benchmark reports: one line each on standard error, which scripts/bench.sh
// turns into the table of bench/RESULTS.md.
//
//   FIGURE<TAB>id<TAB>what<TAB>value<TAB>reference<TAB>ratio<TAB>goal<TAB>verdict
//
// Standard output stays free for the service's own console output (statement trace,
// request lines), which the benchmarks send to a file as the product's users do.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The p-th percentile (0..100) of `v`, nearest rank; NaN for an empty set.
double Percentile(std::vector<double> v, double p);
inline double Median(std::vector<double> v) { return Percentile(std::move(v), 50); }
double Mean(const std::vector<double>& v);

enum class Goal {
  kNone,          // reported for information
  kRatioAtLeast,  // value / reference >= bound
  kRatioAtMost,   // value / reference <= bound
  kValueBelow,    // value < bound (in the value's unit)
};

struct Figure {
  std::string id;    // "1a", ...
  std::string what;  // what was measured, and how
  double value = 0;
  std::string unit;  // "postings/s", "ms", "MiB"
  std::optional<double> reference;  // same unit, measured in the same run
  std::string reference_what;       // what the reference is
  Goal goal = Goal::kNone;
  double bound = 0;
  int decimals = 2;
};

// Ratio value / reference when there is a reference.
std::optional<double> Ratio(const Figure& f);
// Whether the goal is met; nullopt without a goal.
std::optional<bool> Met(const Figure& f);

// Writes the FIGURE line (and a readable copy) to standard error.
void Print(const Figure& f);

// The load average as /proc/loadavg words, or "" where unavailable; printed beside
// figures because the machine is shared.
std::string LoadAverage();

}  // namespace bench
