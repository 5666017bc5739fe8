/*
 * Computes the statistics of a run and writes each figure as one tab-separated line. Print takes
 * the ratio from Ratio and the verdict from Met, which itself calls Ratio for the ratio goals.
 */
#include "figure.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iostream>

namespace bench {

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  // With 10 values, p 99 gives rank 10 and index 9; with 4 values, p 50 gives rank 2 and index 1,
  // the lower middle value rather than an average.
  double rank = std::ceil(p / 100.0 * static_cast<double>(v.size()));
  size_t i = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return v[std::min(i, v.size() - 1)];
}

double Mean(const std::vector<double>& v) {
  if (v.empty()) return std::nan("");
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

std::optional<double> Ratio(const Figure& f) {
  // A zero reference counts as none, which avoids dividing by it.
  if (!f.reference || *f.reference == 0) return std::nullopt;
  return f.value / *f.reference;
}

std::optional<bool> Met(const Figure& f) {
  switch (f.goal) {
    case Goal::kNone: return std::nullopt;
    case Goal::kValueBelow: return f.value < f.bound;
    case Goal::kRatioAtLeast:
    case Goal::kRatioAtMost: {
      auto r = Ratio(f);
      // A ratio goal without a usable reference is missed, not left without a verdict.
      if (!r) return false;
      return f.goal == Goal::kRatioAtLeast ? *r >= f.bound : *r <= f.bound;
    }
  }
  return std::nullopt;
}

void Print(const Figure& f) {
  auto number = [&](double v) { return fmt::format("{:.{}f} {}", v, f.decimals, f.unit); };
  std::string value = number(f.value);
  std::string reference = f.reference ? number(*f.reference) + " (" + f.reference_what + ")" : "";
  auto r = Ratio(f);
  // Rounded for display only: 0.999 prints as 1.00 yet misses a goal of at least 1.
  std::string ratio = r ? fmt::format("{:.2f}", *r) : "";
  std::string goal;
  switch (f.goal) {
    case Goal::kNone: break;
    case Goal::kRatioAtLeast: goal = fmt::format("ratio >= {:.2f}", f.bound); break;
    case Goal::kRatioAtMost: goal = fmt::format("ratio <= {:.2f}", f.bound); break;
    case Goal::kValueBelow: goal = fmt::format("< {:g} {}", f.bound, f.unit); break;
  }
  auto met = Met(f);
  std::string verdict = met ? (*met ? "met" : "MISSED") : "";
  // Absent parts are written as empty fields, so the columns keep their places.
  std::cerr << fmt::format("FIGURE\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", f.id, f.what, value, reference, ratio, goal, verdict)
            << std::flush;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  if (!(in >> a >> b >> c)) return "";
  return a + " " + b + " " + c;
}

}  // namespace bench
