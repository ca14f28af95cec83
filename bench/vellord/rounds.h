#pragma once

// Paired rounds for vellord's benchmarks: each round runs every benchmark of a group right
// after each other, so all meet the same machine speed, and the median of the rounds' ratios
// is printed with their range (this machine's speed changes by half for seconds at a time).

#include <span>
#include <string>
#include <string_view>

namespace vellord_bench {

// What a ratio divides: the real time per iteration, or the items processed per second.
enum class Metric { kMicros, kRate };

struct Ratio {
  const char* name;
  const char* numerator;    // benchmark names
  const char* denominator;
  Metric metric;
  double bound;
  bool atMost;  // the ratio should stay at or below `bound`; else at or above it
};

// Runs the benchmarks matching `filter` `rounds` times, quietly, then prints the processor,
// each one's median figure and each ratio's median; 1 when a ratio could not be measured.
int RunRounds(const std::string& filter, std::span<const Ratio> ratios, int rounds);

// One run of what the command line selects, each benchmark's own figures printed, then the
// ratios that it measured.
int RunOnce(std::span<const Ratio> ratios);

}  // namespace vellord_bench
