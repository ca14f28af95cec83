// The export of a dock cache of 100 000 records to CSV (ExportDocks), against the part of it
// no export can avoid: reading and parsing the JSON (base::json::Parse) and one write of a CSV
// text of the same size, rendered beforehand. The records are the golden fixture's objects in
// turn, each with its own VPNID, and every fourth with a comment that needs quotes.
//
// Reported: records_per_second for both, and for BM_Export vs_baseline = T(export) /
// T(baseline), the baseline measured first in the same run.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/json/read.h"
#include "base/log.h"
#include "vpnaudit/export.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 100000;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The cache file, the export path and the rendered CSV, made once.
struct Files {
  std::filesystem::path folder;
  std::filesystem::path cache;
  std::filesystem::path out;
  std::string csv;

  Files() {
    folder = std::filesystem::temp_directory_path() /
             fmt::format("vpnaudit-export-bench-{}", ::getpid());
    std::filesystem::create_directories(folder);
    cache = folder / "cache.json";
    out = folder / "export.csv";
    auto fixture = base::json::Parse(slurp(VPNAUDIT_FIXTURES "/cache.json"));
    std::vector<base::json::Value> objects;
    for (auto& element : *fixture) {
      if (element.is_object()) objects.push_back(element);
    }
    base::json::Value records = base::json::Value::array();
    for (int i = 0; i < kRecords; ++i) {
      base::json::Value record = objects[i % objects.size()];
      record["VPNID"] = fmt::format("dock-{}", i);
      if (i % 4 == 0) record["Comment"] = "moved, see \"ticket\" 12";
      records.push_back(std::move(record));
    }
    std::ofstream(cache, std::ios::binary) << records.dump();
    vpnaudit::ExportDocks(cache.string(), out.string());
    csv = slurp(out);
  }
  ~Files() { std::filesystem::remove_all(folder); }
};

Files& files() {
  static Files f;
  return f;
}

double baseline_seconds = 0;

void BM_Baseline(benchmark::State& state) {
  Files& f = files();
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      // Freed inside the measured time, as the export frees its records.
      auto parsed = base::json::Parse(slurp(f.cache));
      benchmark::DoNotOptimize(parsed);
    }
    const int fd = ::open(f.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, f.csv.data(), f.csv.size()) != static_cast<ssize_t>(f.csv.size())) {
      state.SkipWithError("cannot write the baseline's CSV");
    }
    ::close(fd);
    total += std::chrono::duration<double>(Clock::now() - start).count();
  }
  baseline_seconds = total / static_cast<double>(state.iterations());
  state.counters["records_per_second"] = kRecords / baseline_seconds;
}

void BM_Export(benchmark::State& state) {
  Files& f = files();
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    vpnaudit::ExportDocks(f.cache.string(), f.out.string());
    total += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double perRun = total / static_cast<double>(state.iterations());
  state.counters["records_per_second"] = kRecords / perRun;
  if (baseline_seconds > 0) state.counters["vs_baseline"] = perRun / baseline_seconds;
  if (slurp(f.out) != f.csv) state.SkipWithError("the export changed between runs");
}

BENCHMARK(BM_Baseline)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  base::log::SetSink([](std::string_view) {});  // the export's three lines are not the figures
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
