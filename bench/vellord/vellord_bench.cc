// vellord's benchmarks.
//
//   build/bench/vellord_bench --benchmark_filter=Workflow
//   build/bench/vellord_bench --benchmark_filter=AlarmService
//   scripts/test-servers run build/bench/vellord_bench --benchmark_filter=Repo
//   scripts/test-servers run build/bench/vellord_bench --benchmark_filter=WaitingRoom
//   scripts/test-servers run build/bench/vellord_bench --benchmark_filter=Amqp
//   build/bench/vellord_bench --benchmark_filter=Script
//   scripts/test-servers run build/bench/vellord_bench --benchmark_filter=E2E/dal
//   scripts/test-servers run build/bench/vellord_bench --benchmark_filter=E2E/aal
//   scripts/test-servers run build/bench/vellord_bench --benchmark_filter=E2E
//   scripts/test-servers run build/bench/vellord_bench --benchmark_filter=E2E/memory
//
// With no flags but a filter naming one group ("Workflow", "AlarmService", "Repo", "WaitingRoom",
// "Amqp", "Script", "E2E/dal", "E2E/aal", "E2E": the asset and lock-delay queues), that group
// runs in paired
// rounds and the medians of its ratios are printed (rounds.h). With other --benchmark_* flags
// it runs once as they say and prints that run's ratios. Amqp needs the test broker, Repo the
// test MariaDB, WaitingRoom and E2E both.

#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/log.h"
#include "bench/vellord/alarm_service_bench.h"
#include "bench/vellord/amqp_bench.h"
#include "bench/vellord/dal_e2e_bench.h"
#include "bench/vellord/e2e_bench.h"
#include "bench/vellord/e2e_memory.h"
#include "bench/vellord/repo_bench.h"
#include "bench/vellord/rounds.h"
#include "bench/vellord/script_bench.h"
#include "bench/vellord/waiting_room_bench.h"
#include "bench/vellord/workflow_bench.h"

namespace {

constexpr int kWorkflowRounds = 9;
constexpr int kAlarmServiceRounds = 5;
constexpr int kRepoRounds = 5;
constexpr int kWaitingRoomRounds = 5;
constexpr int kScriptRounds = 9;
constexpr int kDalE2eRounds = 3;  // each round moves 3 x 5000 messages
constexpr int kAmqpRounds = 5;  // each consume round moves 2 x 20 000 messages
constexpr int kE2eRounds = 3;   // each round moves 5000 messages per queue and case

// The value of the last --benchmark_filter, or "".
std::string filterOf(int argc, char** argv) {
  std::string filter;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--benchmark_filter=")) filter = std::string(arg.substr(19));
  }
  return filter;
}

bool otherFlags(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--benchmark_") && !arg.starts_with("--benchmark_filter")) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string filter = filterOf(argc, argv);
  const bool amqp = filter.find("Amqp") != std::string::npos;
  const bool alarms = filter.find("AlarmService") != std::string::npos;
  const bool repo = filter.find("Repo") != std::string::npos;
  const bool waiting = filter.find("WaitingRoom") != std::string::npos;
  const bool dal = filter.find("E2E/dal") != std::string::npos;
  // The device alarm queue's figures are weighed against one Execute.
  const bool script = filter.find("Script") != std::string::npos || dal;
  const bool e2e = !dal && filter.find("E2E") != std::string::npos;
  // E2E/memory runs the built program alone, outside Google Benchmark's rounds.
  if (filter == "E2E/memory") return vellord_bench::RunE2eMemory();
  const bool rounds = !otherFlags(argc, argv);
  std::vector<char*> args(argv, argv + argc);
  static char minTime[] = "--benchmark_min_time=0.2";
  if (rounds) args.push_back(minTime);
  args.push_back(nullptr);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  // Production runs at info: the per-message debug records must not weigh in the figures.
  base::log::SetLevel(base::log::Level::kWarn);
  vellord_bench::RegisterWorkflowBenchmarks();
  if (amqp && !vellord_bench::RegisterAmqpBenchmarks()) return 1;
  if (alarms && !vellord_bench::RegisterAlarmServiceBenchmarks()) return 1;
  if (repo && !vellord_bench::RegisterRepoBenchmarks()) return 1;
  if (waiting && !vellord_bench::RegisterWaitingRoomBenchmarks()) return 1;
  if (script) vellord_bench::RegisterScriptBenchmarks();
  if (dal && !vellord_bench::RegisterDalE2eBenchmarks()) return 1;
  if (e2e && !vellord_bench::RegisterE2eBenchmarks()) return 1;
  int status;
  if (!rounds) {
    std::vector<vellord_bench::Ratio> all(std::begin(vellord_bench::kWorkflowRatios),
                                          std::end(vellord_bench::kWorkflowRatios));
    if (amqp) all.insert(all.end(), std::begin(vellord_bench::kAmqpRatios),
                         std::end(vellord_bench::kAmqpRatios));
    if (alarms) all.insert(all.end(), std::begin(vellord_bench::kAlarmServiceRatios),
                           std::end(vellord_bench::kAlarmServiceRatios));
    if (repo) all.insert(all.end(), std::begin(vellord_bench::kRepoRatios),
                         std::end(vellord_bench::kRepoRatios));
    if (waiting) all.insert(all.end(), std::begin(vellord_bench::kWaitingRoomRatios),
                            std::end(vellord_bench::kWaitingRoomRatios));
    if (script) all.insert(all.end(), std::begin(vellord_bench::kScriptRatios),
                           std::end(vellord_bench::kScriptRatios));
    if (dal) all.insert(all.end(), std::begin(vellord_bench::kDalE2eRatios),
                        std::end(vellord_bench::kDalE2eRatios));
    if (e2e) all.insert(all.end(), std::begin(vellord_bench::kE2eRatios),
                        std::end(vellord_bench::kE2eRatios));
    status = vellord_bench::RunOnce(all);
  } else if (dal) {
    status = vellord_bench::RunRounds("^(E2E/dal/|Script/reference$)",
                                      vellord_bench::kDalE2eRatios, kDalE2eRounds);
  } else if (e2e && filter.find("E2E/aal") != std::string::npos) {
    status = vellord_bench::RunRounds("^E2E/aal/", vellord_bench::kE2eAalRatios, kE2eRounds);
  } else if (e2e) {
    status = vellord_bench::RunRounds("^E2E/", vellord_bench::kE2eRatios, kE2eRounds);
    if (status == 0 && filter == "E2E") status = vellord_bench::RunE2eMemory();
  } else if (alarms) {
    status = vellord_bench::RunRounds("^AlarmService/", vellord_bench::kAlarmServiceRatios,
                                      kAlarmServiceRounds);
  } else if (script) {
    status = vellord_bench::RunRounds("^Script/", vellord_bench::kScriptRatios, kScriptRounds);
  } else if (waiting) {
    status = vellord_bench::RunRounds("^WaitingRoom/", vellord_bench::kWaitingRoomRatios,
                                      kWaitingRoomRounds);
  } else if (repo) {
    status = vellord_bench::RunRounds("^Repo/", vellord_bench::kRepoRatios, kRepoRounds);
  } else if (amqp) {
    status = vellord_bench::RunRounds("^Amqp/", vellord_bench::kAmqpRatios, kAmqpRounds);
  } else {
    status = vellord_bench::RunRounds("^Workflow/", vellord_bench::kWorkflowRatios,
                                      kWorkflowRounds);
  }
  vellord_bench::TearDownAmqpBenchmarks();
  vellord_bench::TearDownAlarmServiceBenchmarks();
  vellord_bench::TearDownRepoBenchmarks();
  vellord_bench::TearDownWaitingRoomBenchmarks();
  vellord_bench::TearDownDalE2eBenchmarks();
  vellord_bench::TearDownE2eBenchmarks();
  benchmark::Shutdown();
  return status;
}
