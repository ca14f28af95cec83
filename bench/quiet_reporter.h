#pragma once

// A console reporter that hands every run to Keep and prints as the console reporter does
// unless quiet: the benchmarks' paired rounds run quietly and print their own summary.
//
//   class Collector : public bench::QuietReporter {
//     using QuietReporter::QuietReporter;
//     void Keep(const Run& run) override { ... }
//   };
//
// Header only, for the benchmark programs; one thread drives it.

#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

class QuietReporter : public benchmark::ConsoleReporter {
 public:
  explicit QuietReporter(bool quiet) : quiet_(quiet) {}
  bool ReportContext(const Context& context) override {
    return quiet_ || ConsoleReporter::ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) Keep(run);
    if (!quiet_) ConsoleReporter::ReportRuns(runs);
  }

 protected:
  [[nodiscard]] bool quiet() const { return quiet_; }

 private:
  // Each run, errors included, in the order they came.
  virtual void Keep(const Run& run) = 0;

  bool quiet_;
};

}  // namespace bench
