// Workflow: one workflow message read into the records and written again, for a typical
// message (5 nodes of 3 alarms) and a large one (50 nodes), against the same bytes parsed into
// a plain JSON value and dumped again.

#include "bench/vellord/workflow_bench.h"

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/json/read.h"
#include "base/json/write.h"
#include "vellord/quarn/workflow.h"

namespace vellord_bench {
// Node n gets id 500000 + n, and alarm a of node n gets messageId 9000000 + n * 3 + a, so n = 2, a
// = 1 gives 9000007 and all ids are distinct. alarmState alternates, true on even n. The "0{}"
// minute holds only because a stays below 10.
std::string WorkflowText(int nodes) {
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

namespace {

using vellord::quarn::ReadWorkflow;
using vellord::quarn::WriteWorkflow;

// Times a full ReadWorkflow and WriteWorkflow; a parse error skips the benchmark and ends it.
void recordsRoundTrip(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto workflow = ReadWorkflow(text);
    if (!workflow) {
      state.SkipWithError(workflow.error().Text().c_str());
      return;
    }
    std::string out = WriteWorkflow(*workflow);
    // Keeps the written text from being optimised away.
    benchmark::DoNotOptimize(out);
  }
  // The byte rate counts the input size, so records and bare report comparable rates for the same
  // text.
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

}  // namespace

// The 50-node message has ten times the nodes, and its records round trip may take at most 12
// times the 5-node time.
const Ratio kWorkflowRatios[2] = {
    {"5-node records / bare", "Workflow/records/5", "Workflow/bare/5", Metric::kMicros, 2.5,
     true},
    {"50-node / 5-node records", "Workflow/records/50", "Workflow/records/5", Metric::kMicros,
     12.0, true},
};

void RegisterWorkflowBenchmarks() {
  // Static, so each text is built once and lives until exit.
  static const std::string five = WorkflowText(5);
  static const std::string fifty = WorkflowText(50);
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
}

}  // namespace vellord_bench
