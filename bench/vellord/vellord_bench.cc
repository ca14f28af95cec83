// vellord's benchmarks.
//
//   build/bench/vellord_bench --benchmark_filter=Workflow
//
// Workflow: one workflow message read into the records and written again, for a typical
// message (5 nodes of 3 alarms, about 2 KB) and a large one (50 nodes), against the same bytes
// parsed into a plain JSON value and dumped again. Without --benchmark_* flags other than the
// filter, it runs paired rounds: each round measures the bare side and both record sides right
// after each other, so all meet the same machine speed, and the median of the rounds' ratios
// is printed with their range. With other flags it runs once as they say and prints that run's
// ratios.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/json/read.h"
#include "base/json/write.h"
#include "vellord/quarn/workflow.h"

namespace {

using vellord::quarn::ReadWorkflow;
using vellord::quarn::WriteWorkflow;

// A workflow as the platform sends it: `nodes` nodes of three alarms each.
std::string workflowText(int nodes) {
  std::string text =
      R"({"triggeredOn":"2021-03-04T06:06:07.25+01:00","device":{"id":81234,)"
      R"("label":"Main gate controller","type":12,"revision":3},"nodes":[)";
  for (int n = 0; n < nodes; ++n) {
    if (n > 0) text += ',';
    text += fmt::format(
        R"({{"id":{},"label":"Door {}","alarmState":{},"alarmSeverity":"MAJOR",)"
        R"("nextAlarmState":true,"nextAlarmSeverity":"CRITICAL","number":{},"type":"door",)"
        R"("defaultAlarms":false,"alarms":[)",
        500000 + n, n, n % 2 == 0 ? "true" : "false", n + 1);
    for (int a = 0; a < 3; ++a) {
      if (a > 0) text += ',';
      text += fmt::format(
          R"({{"state":"ALARM","severity":"CRITICAL","time":"2021-03-04T06:0{}:07+01:00",)"
          R"("category":"door","messageId":{}}})",
          a, 9000000 + n * 3 + a);
    }
    text += "]}";
  }
  text += R"(],"suppression":{"id":77,"suppressed":true}})";
  return text;
}

void recordsRoundTrip(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto workflow = ReadWorkflow(text);
    if (!workflow) {
      state.SkipWithError(workflow.error().Text().c_str());
      return;
    }
    std::string out = WriteWorkflow(*workflow);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void bareRoundTrip(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto value = base::json::Parse(text);
    if (!value) {
      state.SkipWithError(value.error().Text().c_str());
      return;
    }
    std::string out = base::json::Dump(*value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

struct Ratio {
  const char* name;
  const char* numerator;
  const char* denominator;
  double limit;
};
constexpr Ratio kRatios[] = {
    {"5-node records / bare", "Workflow/records/5", "Workflow/bare/5", 2.5},
    {"50-node / 5-node records", "Workflow/records/50", "Workflow/records/5", 12.0},
};
constexpr int kRounds = 9;

// Each benchmark's real time per iteration in microseconds, by name.
class Times : public benchmark::ConsoleReporter {
 public:
  explicit Times(bool quiet) : quiet_(quiet) {}
  bool ReportContext(const Context& context) override {
    return quiet_ || ConsoleReporter::ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const std::string name = median ? run.run_name.str() : run.benchmark_name();
      if (median || (run.run_type == Run::RT_Iteration && !micros.contains(name))) {
        micros[name] = run.GetAdjustedRealTime() *
                       benchmark::GetTimeUnitMultiplier(benchmark::kMicrosecond) /
                       benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    if (!quiet_) ConsoleReporter::ReportRuns(runs);
  }
  [[nodiscard]] std::optional<double> Of(const Ratio& r) const {
    auto num = micros.find(r.numerator);
    auto den = micros.find(r.denominator);
    if (num == micros.end() || den == micros.end() || den->second <= 0) return std::nullopt;
    return num->second / den->second;
  }
  std::map<std::string, double> micros;

 private:
  bool quiet_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int runRounds() {
  std::map<std::string, std::vector<double>> ratios;
  std::map<std::string, std::vector<double>> micros;
  for (int round = 0; round < kRounds; ++round) {
    Times times(/*quiet=*/true);
    benchmark::RunSpecifiedBenchmarks(&times, "^Workflow/");
    for (const auto& [name, us] : times.micros) micros[name].push_back(us);
    for (const Ratio& r : kRatios) {
      if (auto ratio = times.Of(r)) ratios[r.name].push_back(*ratio);
    }
  }
  fmt::print("Workflow, median of {} rounds [lowest, highest]:\n", kRounds);
  for (auto& [name, us] : micros) {
    fmt::print("  {:<24} {:9.2f} us per message  [{:.2f}, {:.2f}]\n", name, median(us),
               *std::min_element(us.begin(), us.end()), *std::max_element(us.begin(), us.end()));
  }
  int missing = 0;
  for (const Ratio& r : kRatios) {
    const std::vector<double>& v = ratios[r.name];
    if (v.size() != static_cast<size_t>(kRounds)) {
      fmt::print("  {:<24} not measured\n", r.name);
      ++missing;
      continue;
    }
    fmt::print("  {:<24} {:9.2f}  [{:.2f}, {:.2f}]  (at most {:.1f})\n", r.name, median(v),
               *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
               r.limit);
  }
  return missing == 0 ? 0 : 1;
}

int runOnce() {
  Times times(/*quiet=*/false);
  benchmark::RunSpecifiedBenchmarks(&times);
  for (const Ratio& r : kRatios) {
    if (auto ratio = times.Of(r)) {
      fmt::print("{:<24} {:.2f}  (at most {:.1f})\n", r.name, *ratio, r.limit);
    }
  }
  return 0;
}

// True when an argument other than --benchmark_filter asks Google Benchmark for something.
bool ownFlags(int argc, char** argv) {
  return std::any_of(argv + 1, argv + argc, [](const char* a) {
    const std::string_view arg(a);
    return arg.starts_with("--benchmark_") && !arg.starts_with("--benchmark_filter");
  });
}

// Whether the filter (last one wins) selects the Workflow benchmarks; no filter selects all.
bool filterSelectsWorkflow(int argc, char** argv) {
  std::string_view filter;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--benchmark_filter=")) filter = arg.substr(19);
  }
  return filter.empty() || filter == "Workflow" || filter == "^Workflow" ||
         filter == "Workflow/" || filter == "^Workflow/";
}

}  // namespace

int main(int argc, char** argv) {
  const bool rounds = !ownFlags(argc, argv) && filterSelectsWorkflow(argc, argv);
  std::vector<char*> args(argv, argv + argc);
  static char minTime[] = "--benchmark_min_time=0.2";
  if (rounds) args.push_back(minTime);
  args.push_back(nullptr);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  static const std::string five = workflowText(5);
  static const std::string fifty = workflowText(50);
  benchmark::RegisterBenchmark("Workflow/bare/5", bareRoundTrip, five)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Workflow/records/5", recordsRoundTrip, five)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Workflow/bare/50", bareRoundTrip, fifty)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Workflow/records/50", recordsRoundTrip, fifty)
      ->Unit(benchmark::kMicrosecond);
  fmt::print("Workflow messages of {} bytes (5 nodes) and {} bytes (50 nodes)\n", five.size(),
             fifty.size());

  const int status = rounds ? runRounds() : runOnce();
  benchmark::Shutdown();
  return status;
}
