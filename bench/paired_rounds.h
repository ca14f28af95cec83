#pragma once

// What the benchmarks that set a layer against a bare client API share: pairs of
// benchmarks named "<pair>/bare" and "<pair>/layer", run side by side in paired rounds, and
// a bare Connector/C prepared statement run with its values bound afresh each time.
//
// This machine's speed changes by half for seconds at a time. Each round runs the bare and
// the layer side of a pair right after each other, so both meet the same speed, and the
// median of the rounds' ratios is printed, with their range.
//
// Header only, for the benchmark programs; one thread drives the rounds.

#include <mysql.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/quiet_reporter.h"

namespace bench {

[[noreturn]] inline void Die(std::string_view program, const std::string& why) {
  fmt::print(stderr, "{}: {}\n", program, why);
  std::exit(1);
}

// Keeps each benchmark's time per iteration, by name; prints them as the console reporter
// does unless quiet.
class Collector : public QuietReporter {
 public:
  using QuietReporter::QuietReporter;
  // Layer time / bare time of `pair`, or nothing when either was not measured.
  [[nodiscard]] std::optional<double> Ratio(std::string_view pair) const {
    auto bare = times.find(fmt::format("{}/bare", pair));
    auto layer = times.find(fmt::format("{}/layer", pair));
    if (bare == times.end() || layer == times.end() || bare->second <= 0) return std::nullopt;
    return layer->second / bare->second;
  }
  std::map<std::string, double> times;

 private:
  // With --benchmark_repetitions the median stands for the runs; else the one run.
  void Keep(const Run& run) override {
    if (run.error_occurred) return;
    // The registered name, without the "/real_time" or "/threads:4" the run adds.
    const std::string name = run.run_name.function_name;
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
      times[name] = run.GetAdjustedRealTime();
    } else if (run.run_type == Run::RT_Iteration && !times.contains(name)) {
      times[name] = run.GetAdjustedRealTime();
    }
  }
};

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline bool HasFlag(int argc, char** argv, std::string_view prefix) {
  return std::any_of(argv + 1, argv + argc,
                     [&](const char* a) { return std::string_view(a).starts_with(prefix); });
}

// How a pair's ratio is shown: layer time over bare time, or (`throughput`) its inverse,
// the layer's rate as a share of the bare API's.
struct RatioText {
  std::string_view heading;  // after "..., median of N paired rounds [lowest, highest]"
  bool throughput = false;
};

inline double Shown(double ratio, const RatioText& text) {
  return text.throughput ? 1.0 / ratio : ratio;
}

// `rounds` rounds of each pair of `pairs`, then the medians; 0 when every pair was measured
// in every round.
inline int RunPairedRounds(std::span<const char* const> pairs, int rounds,
                           const RatioText& text) {
  std::map<std::string, std::vector<double>> ratios;
  for (int round = 0; round < rounds; ++round) {
    for (const char* pair : pairs) {
      Collector collector(/*quiet=*/true);
      benchmark::RunSpecifiedBenchmarks(&collector, fmt::format("^{}/", pair));
      if (auto ratio = collector.Ratio(pair)) ratios[pair].push_back(Shown(*ratio, text));
    }
  }
  fmt::print("{}, median of {} paired rounds [lowest, highest] {}:\n",
             text.throughput ? "layer rate / bare API rate" : "layer time / bare API time",
             rounds, text.heading);
  int missing = 0;
  for (const char* pair : pairs) {
    const std::vector<double>& r = ratios[pair];
    if (r.size() != static_cast<size_t>(rounds)) {
      fmt::print("  {:<18} not measured\n", pair);
      ++missing;
      continue;
    }
    fmt::print("  {:<18} {:.3f}  [{:.3f}, {:.3f}]\n", pair, Median(r),
               *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()));
  }
  return missing == 0 ? 0 : 1;
}

// One run of what the flags select, each benchmark's own figures printed, then the ratios.
inline int RunOnce(std::span<const char* const> pairs, const RatioText& text) {
  Collector collector(/*quiet=*/false);
  benchmark::RunSpecifiedBenchmarks(&collector);
  fmt::print("\n{} {}:\n",
             text.throughput ? "layer rate / bare API rate" : "layer time / bare API time",
             text.heading);
  int missing = 0;
  for (const char* pair : pairs) {
    if (auto ratio = collector.Ratio(pair)) {
      fmt::print("  {:<18} {:.3f}\n", pair, Shown(*ratio, text));
    } else {
      fmt::print("  {:<18} not measured\n", pair);
      ++missing;
    }
  }
  return missing == 0 ? 0 : 1;
}

// A statement prepared once on a bare Connector/C connection, run with values bound afresh
// on each run, as the layer does: neither side keeps its bindings between runs. The
// connection must outlive it; one thread at a time.
class BareStatement {
 public:
  BareStatement(MYSQL* mysql, const char* sql) : stmt_(mysql_stmt_init(mysql)) {
    if (mysql_stmt_prepare(stmt_, sql, std::strlen(sql)) != 0) {
      Die("bench", mysql_stmt_error(stmt_));
    }
  }
  ~BareStatement() { mysql_stmt_close(stmt_); }
  BareStatement(const BareStatement&) = delete;
  BareStatement& operator=(const BareStatement&) = delete;

  // Binds `params` and runs the statement; the rows changed and the last id are read, as an
  // insert through the layer reads them. False, with the error in Error(), on a failure.
  bool Exec(std::span<MYSQL_BIND> params) {
    if (mysql_stmt_bind_param(stmt_, params.data()) != 0 || mysql_stmt_execute(stmt_) != 0) {
      return false;
    }
    benchmark::DoNotOptimize(mysql_stmt_affected_rows(stmt_));
    benchmark::DoNotOptimize(mysql_stmt_insert_id(stmt_));
    return true;
  }
  [[nodiscard]] const char* Error() const { return mysql_stmt_error(stmt_); }
  [[nodiscard]] MYSQL_STMT* get() const { return stmt_; }

 private:
  MYSQL_STMT* stmt_;
};

// A MYSQL_BIND of one value.
inline MYSQL_BIND BindInt(int64_t& value) {
  MYSQL_BIND b;
  std::memset(&b, 0, sizeof b);
  b.buffer_type = MYSQL_TYPE_LONGLONG;
  b.buffer = &value;
  return b;
}
inline MYSQL_BIND BindText(std::string& value, enum_field_types type = MYSQL_TYPE_STRING) {
  MYSQL_BIND b;
  std::memset(&b, 0, sizeof b);
  b.buffer_type = type;
  b.buffer = value.data();
  b.buffer_length = value.size();
  return b;
}
inline MYSQL_BIND BindTime(MYSQL_TIME& value) {
  MYSQL_BIND b;
  std::memset(&b, 0, sizeof b);
  b.buffer_type = MYSQL_TYPE_DATETIME;
  b.buffer = &value;
  return b;
}

}  // namespace bench
