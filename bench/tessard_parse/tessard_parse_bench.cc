// The parse job's engine per message, in microseconds: the payload's JSON text read, the jq
// input built, a compiled state leased from the cache and run, the alarm flags set, the
// finite check and the sorted dump. Baseline, measured in the same run: the jq command line
// (/usr/bin/jq -c -S) over the same program (with `valid` defined in jq) and 100,000 jq
// inputs as JSON lines, its wall time divided by the inputs. vs_baseline is the engine's
// time over it; the target is at most 2. The same in processor time (the engine's thread,
// the jq process's user and system time), steadier on a loaded machine: cpu_vs_baseline.
//
// ParseEngineIsolated is the same message through a jq runner process, as the worker runs
// it, against BM_ParseEngine of the same run (vs_in_process).
//
// ParseEngineColdCompile is one compile of the program (a cache miss), in milliseconds,
// against the start of one `jq -n .` process; the target is no slower than that.
//
//   build/bench/tessard_parse_bench --benchmark_filter='ParseEngine'
//
// The pipeline benchmark (Pipeline) is in pipeline_bench.cc.

#include <sys/resource.h>
#include <unistd.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/json/write.h"
#include "base/log.h"
#include "tessard/quarn/definition_service.h"
#include "tessard/worker/common/push_job.h"
#include "tessard/worker/jq/cache.h"
#include "tessard/worker/jq/isolated/runner_pool.h"
#include "tessard/worker/jq/message_input.h"
#include "tessard/worker/parser/message_transform.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace {

double threadCpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

using Clock = std::chrono::steady_clock;
using namespace tessard::worker;

constexpr int kBaselineInputs = 100'000;
constexpr int kPayloads = 1'000;

// A realistic definition: ten fields, two `valid` calls, one regex, an "update" list of
// eight elements flagged by a digital and an analogue bitmask.
const std::string kProgram = R"(# a sensor's uplink
{
  serial: .meta.serial,
  time: .meta.time,
  temperature: (if (.msg.temp | valid) then (.msg.temp | tonumber) else null end),
  humidity: (if (.msg.hum | valid) then (.msg.hum | tonumber) else null end),
  battery: .msg.bat,
  rssi: .msg.rssi,
  firmware: .msg.fw,
  tagged: (.msg.label | test("^[a-z]+-[0-9]+$")),
  counter: .msg.cnt,
  door: (.msg.door == 1),
  update: {inputs: [range(0; 8) | {id: ., kind: "input"}]}
})";
// The command line has no `valid`; this one costs it about the same.
const std::string kBaselineProgram = "def valid: (tonumber? // null) != null; " + kProgram;

const tessard::definition::DeviceMeta& meta() {
  static const tessard::definition::DeviceMeta m = [] {
    tessard::definition::DeviceMeta out;
    out.BitMask.Digital = tessard::dto::BitMaskProperty{"din", {}};
    out.BitMask.Analogue = tessard::dto::BitMaskProperty{"ain", {}};
    for (int i = 0; i < 8; ++i) {
      out.BitMask.Digital->Bits.push_back({"inputs", i, i});
      out.BitMask.Analogue->Bits.push_back({"inputs", i, 7 - i});
    }
    return out;
  }();
  return m;
}

std::string payload(int i) {
  return fmt::format(
      R"({{"time":{},"temp":"{}.5","hum":"{}","bat":3.{},"rssi":-{},"fw":"1.4.{}",)"
      R"("label":"sensor-{}","cnt":{},"door":{},"din":{},"ain":{}}})",
      1'700'000'000 + i, 15 + i % 10, 40 + i % 30, i % 10, 60 + i % 40, i % 7, i, i * 3,
      i % 2, i % 256, (i * 7) % 256);
}

const std::vector<std::string>& payloads() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kPayloads; ++i) out.push_back(payload(i));
    return out;
  }();
  return all;
}

double baselineMicros = 0;     // wall time per input
double baselineCpuMicros = 0;  // processor time (user + system) per input
double jqStartMillis = 0;
double inProcessMicros = 0;     // BM_ParseEngine's wall time per message
double inProcessCpuMicros = 0;  // and its processor time

// User and system time of process `pid` so far (clock ticks of /proc/<pid>/stat).
double processCpuMicros(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double utime = 0;
  double stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double childrenCpuMillis() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  const auto ms = [](const timeval& tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

struct Took {
  double wallMs = -1;  // negative when the run failed
  double cpuMs = 0;
};

// One run of `argv`, output thrown away.
Took run(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  const double cpuBefore = childrenCpuMillis();
  auto child = test_support::ChildProcess::Start(argv);
  if (!child || (*child)->wait(std::chrono::minutes(5)) != 0) return {};
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
          childrenCpuMillis() - cpuBefore};
}

void BM_ParseEngineBaseline(benchmark::State& state) {
  test_support::TempFolder folder("tessard-parse-bench");
  const std::string inputs = folder.Path() + "/inputs.jsonl";
  {
    std::ofstream out(inputs);
    for (int i = 0; i < kBaselineInputs; ++i) {
      auto read = readJsonObjectPayload(payloads()[static_cast<size_t>(i % kPayloads)]);
      out << *jq::DumpSorted(jq::MessageInput(*read, "0004A30B00F1", 1'700'000'000'000)) << '\n';
    }
  }
  for (auto _ : state) {
    const Took took = run({"/usr/bin/jq", "-c", "-S", kBaselineProgram, inputs});
    if (took.wallMs < 0) {
      state.SkipWithError("jq -c -S failed: is the jq package installed?");
      return;
    }
    baselineMicros = took.wallMs * 1000.0 / kBaselineInputs;
    baselineCpuMicros = took.cpuMs * 1000.0 / kBaselineInputs;
  }
  state.counters["us_per_input"] = baselineMicros;
  state.counters["cpu_us_per_input"] = baselineCpuMicros;
}

void BM_ParseEngine(benchmark::State& state) {
  base::log::SetLevel(base::log::Level::kWarn);
  jq::ProgramCache cache;
  const base::log::Logger log;
  std::string stored;
  const auto keep = [&](const std::string& json) {
    stored = json;
    return true;
  };
  size_t i = 0;
  const auto start = Clock::now();
  const double cpuStart = threadCpuMicros();
  for (auto _ : state) {
    const std::string& text = payloads()[i++ % payloads().size()];
    auto read = readJsonObjectPayload(text);
    auto program = cache.Get(kProgram);
    jq::Run run(program.lease->state(), jq::MessageInput(*read, "0004A30B00F1", 1'700'000'000'000));
    auto done = storeFirstOutput(stepsOf(run, *read, &meta().BitMask), true, log, keep);
    if (!done) {
      state.SkipWithError(done.error().Text().c_str());
      return;
    }
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  const double cpuUs = (threadCpuMicros() - cpuStart) / static_cast<double>(state.iterations());
  state.counters["us_per_message"] = us;
  state.counters["cpu_us_per_message"] = cpuUs;
  inProcessMicros = us;
  inProcessCpuMicros = cpuUs;
  if (baselineMicros > 0) state.counters["vs_baseline"] = us / baselineMicros;
  if (baselineCpuMicros > 0) state.counters["cpu_vs_baseline"] = cpuUs / baselineCpuMicros;
  if (stored.find("\"inputs\":[{") == std::string::npos) state.SkipWithError("no flags stored");
}

// The engine as the parse job runs it: the program, the bitmask and the payload sent to a
// runner process (jq/isolated), its first output flagged there and read back.
// vs_in_process is its wall time over BM_ParseEngine's, measured just before, and
// cpu_vs_in_process its processor time (the worker's thread and the runner process
// together) over BM_ParseEngine's; the target is at most 1.5. The wall time holds two
// wake-ups of a sleeping process per message, which a virtual machine makes dear.
void BM_ParseEngineIsolated(benchmark::State& state) {
  base::log::SetLevel(base::log::Level::kWarn);
  jq::RunnerPool runners;
  const std::string bitmask = base::json::Write(meta().BitMask);
  const base::log::Logger log;
  std::string stored;
  const auto keep = [&](const std::string& json) {
    stored = json;
    return true;
  };
  const auto runOne = [&](const std::string& text) {
    auto read = readJsonObjectPayload(text);
    if (!jq::CheckFinitePayload(*read)) return base::Status(base::Fail(base::Error("not finite")));
    jq::Session session = runners.Start({.program = kProgram,
                                         .bitmaskJson = bitmask,
                                         .payloadJson = text,
                                         .serial = "0004A30B00F1",
                                         .time = 1'700'000'000'000});
    return storeFirstOutput([&] { return session.Next(); }, true, log, keep);
  };
  // One message first, so that the runner is started and has compiled the program.
  if (auto warm = runOne(payloads()[0]); !warm) {
    state.SkipWithError(warm.error().Text().c_str());
    return;
  }
  const auto pids = runners.idlePids();
  const double runnerStart = pids.empty() ? 0 : processCpuMicros(pids[0]);
  size_t i = 0;
  const auto start = Clock::now();
  const double cpuStart = threadCpuMicros();
  for (auto _ : state) {
    if (auto done = runOne(payloads()[i++ % payloads().size()]); !done) {
      state.SkipWithError(done.error().Text().c_str());
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
  const double workerUs = (threadCpuMicros() - cpuStart) / n;
  const double runnerUs = pids.empty() ? 0 : (processCpuMicros(pids[0]) - runnerStart) / n;
  state.counters["us_per_message"] = us;
  state.counters["cpu_us_per_message"] = workerUs + runnerUs;
  state.counters["runner_cpu_us_per_message"] = runnerUs;
  if (inProcessMicros > 0) state.counters["vs_in_process"] = us / inProcessMicros;
  if (inProcessCpuMicros > 0) {
    state.counters["cpu_vs_in_process"] = (workerUs + runnerUs) / inProcessCpuMicros;
  }
  if (stored.find("\"inputs\":[{") == std::string::npos) state.SkipWithError("no flags stored");
}

void BM_ParseEngineColdCompileBaseline(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    const Took took = run({"/usr/bin/jq", "-n", "."});
    if (took.wallMs < 0) {
      state.SkipWithError("jq -n . failed");
      return;
    }
    total += took.wallMs;
  }
  jqStartMillis = total / static_cast<double>(state.iterations());
  state.counters["ms"] = jqStartMillis;
}

void BM_ParseEngineColdCompile(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    jq::Compiled compiled = jq::Compile(kProgram);
    total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (compiled.kind != jq::CompileKind::kOk) {
      state.SkipWithError(compiled.messages.c_str());
      return;
    }
  }
  const double ms = total / static_cast<double>(state.iterations());
  state.counters["ms"] = ms;
  if (jqStartMillis > 0) state.counters["vs_jq_start"] = ms / jqStartMillis;
}

BENCHMARK(BM_ParseEngineBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseEngineIsolated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseEngineColdCompileBaseline)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseEngineColdCompile)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
