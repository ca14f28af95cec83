/*
 * Runs Google Benchmark groups through a reporter that keeps each benchmark's real time per
 * iteration in microseconds and its items_per_second counter, then divides pairs of these figures
 * into named ratios. RunRounds repeats the filtered run with a fresh quiet Collector per round, so
 * figures never mix between rounds. It pools each benchmark's figures and each ratio's quotient
 * over the rounds, then prints the median with the lowest and highest value. RunOnce makes one
 * reporting run and prints only the ratios it could compute.
 */
#include "bench/vellord/rounds.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/quiet_reporter.h"
#include "bench/resident.h"

namespace vellord_bench {
namespace {

// Both fields stay 0 when absent, and RunRounds reads a median rate of 0 as "no items counted".
struct Figures {
  double micros = 0;  // real time per iteration
  double rate = 0;    // items per second, when the benchmark counts items
};

// Each benchmark's figures, by name (thread counts included, "Amqp/send/threads:4").
class Collector : public bench::QuietReporter {
 public:
  using QuietReporter::QuietReporter;
  // Gives no value when either benchmark did not report or the denominator is not positive. For
  // example, numerator 3.0 us over denominator 1.5 us gives 2.0.
  [[nodiscard]] std::optional<double> Of(const Ratio& r) const {
    auto num = figures.find(r.numerator);
    auto den = figures.find(r.denominator);
    if (num == figures.end() || den == figures.end()) return std::nullopt;
    const double n = r.metric == Metric::kMicros ? num->second.micros : num->second.rate;
    const double d = r.metric == Metric::kMicros ? den->second.micros : den->second.rate;
    if (d <= 0) return std::nullopt;
    return n / d;
  }
  std::map<std::string, Figures> figures;

 private:
  // Only successful iteration runs are kept; aggregate rows such as mean or median are dropped by
  // the run_type check.
  void Keep(const Run& run) override {
    // Quiet rounds still say why a figure is missing.
    if (run.error_occurred && quiet()) {
      fmt::print(stderr, "{}: {}\n", run.benchmark_name(), run.error_message);
    }
    if (run.error_occurred || run.run_type != Run::RT_Iteration) return;
    Figures f;
    // Converts from the run's own unit to microseconds. For example, 1500 in nanoseconds is 1500 *
    // 1e6 / 1e9 = 1.5.
    f.micros = run.GetAdjustedRealTime() *
               benchmark::GetTimeUnitMultiplier(benchmark::kMicrosecond) /
               benchmark::GetTimeUnitMultiplier(run.time_unit);
    if (auto it = run.counters.find("items_per_second"); it != run.counters.end()) {
      f.rate = it->second.value;
    }
    // On a repeated name, emplace keeps the first figures.
    figures.emplace(run.benchmark_name(), f);
  }
};

// Takes a copy, so the caller's order is kept. Picks the upper middle on even sizes, so {1,2,3,4}
// gives 3. Callers pass at least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string boundText(const Ratio& r) {
  // For example, atMost true with bound 2.5 gives "(at most 2.5)", and {:g} prints 2.0 as "2".
  return fmt::format("(at {} {:g})", r.atMost ? "most" : "least", r.bound);
}

}  // namespace

int RunRounds(const std::string& filter, std::span<const Ratio> ratios, int rounds) {
  std::map<std::string, std::vector<Figures>> figures;
  std::map<std::string, std::vector<double>> measured;
  for (int round = 0; round < rounds; ++round) {
    Collector collector(/*quiet=*/true);
    benchmark::RunSpecifiedBenchmarks(&collector, filter);
    // A benchmark that failed in some rounds has fewer entries; its median is taken over what it
    // has.
    for (const auto& [name, f] : collector.figures) figures[name].push_back(f);
    for (const Ratio& r : ratios) {
      if (auto ratio = collector.Of(r)) measured[r.name].push_back(*ratio);
    }
  }
  fmt::print("on {}, median of {} rounds [lowest, highest]:\n", bench::ProcessorName(), rounds);
  for (const auto& [name, fs] : figures) {
    std::vector<double> micros, rates;
    for (const Figures& f : fs) {
      micros.push_back(f.micros);
      rates.push_back(f.rate);
    }
    // Benchmarks that count items are shown as rates, the others as microseconds.
    if (median(rates) > 0) {
      fmt::print("  {:<28} {:12.0f} per second  [{:.0f}, {:.0f}]\n", name, median(rates),
                 *std::min_element(rates.begin(), rates.end()),
                 *std::max_element(rates.begin(), rates.end()));
    } else {
      fmt::print("  {:<28} {:12.2f} us per message  [{:.2f}, {:.2f}]\n", name, median(micros),
                 *std::min_element(micros.begin(), micros.end()),
                 *std::max_element(micros.begin(), micros.end()));
    }
  }
  int missing = 0;
  for (const Ratio& r : ratios) {
    const std::vector<double>& v = measured[r.name];
    // A ratio must have a value from every round. With 5 rounds and only 4 values it prints "not
    // measured" and the exit status becomes 1.
    if (v.size() != static_cast<size_t>(rounds)) {
      fmt::print("  {:<28} not measured\n", r.name);
      ++missing;
      continue;
    }
    fmt::print("  {:<28} {:12.2f}  [{:.2f}, {:.2f}]  {}\n", r.name, median(v),
               *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
               boundText(r));
  }
  return missing == 0 ? 0 : 1;
}

int RunOnce(std::span<const Ratio> ratios) {
  Collector collector(/*quiet=*/false);
  // With no filter argument, the filter comes from the command line parsed by
  // benchmark::Initialize.
  benchmark::RunSpecifiedBenchmarks(&collector);
  for (const Ratio& r : ratios) {
    if (auto ratio = collector.Of(r)) {
      fmt::print("{:<28} {:.2f}  {}\n", r.name, *ratio, boundText(r));
    }
  }
  return 0;
}

}  // namespace vellord_bench
