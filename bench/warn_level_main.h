#pragma once

// The main of a benchmark program over code that logs per call below the warn level (pools
// announcing workers, clients their successes): those records are dropped, so that they do
// not weigh in the figures. Header only, for the benchmark programs.
//
//   int main(int argc, char** argv) { return bench::RunAtWarnLevel(argc, argv); }

#include <benchmark/benchmark.h>

#include "base/log.h"

namespace bench {

inline int RunAtWarnLevel(int argc, char** argv) {
  base::log::SetLevel(base::log::Level::kWarn);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
