#include <benchmark/benchmark.h>

#include "base/error.h"

// Baseline for later benchmarks: the cost of making and wrapping an error value.
static void BM_ErrorWrap(benchmark::State& state) {
  const base::Error cause("unknown device");
  for (auto _ : state) {
    auto e = base::Error::Wrap("failed fetch device", cause);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_ErrorWrap);

BENCHMARK_MAIN();
