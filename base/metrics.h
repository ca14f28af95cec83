#pragma once

// Metrics in the Prometheus text exposition format, version 0.0.4.
//
// A `MetricsRegistry` holds collectors; each collector describes the metrics it owns once,
// when it is registered, and gives their current values each time the registry renders.
// A `Gauge` is the simplest collector: one metric, one value that any thread may set.
// Collectors that read their values at render time (the process metrics) implement
// `MetricCollector` themselves.
//
// Render output, metrics in name order, one block each:
//   # HELP <name> <help, with "\" as "\\" and a line break as "\n">
//   # TYPE <name> gauge|counter
//   <name> <value>
// A described metric without a value at render time (its reading failed) is left out.
//
// Thread-safety: `Register` and `Render` may be called from any thread at any time;
// `Gauge::Set`, `Add` and `Value` are lock-free and may race with rendering.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

// The content type of `MetricsRegistry::Render`'s text.
inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

inline const Error ErrorBadMetricName("invalid metric name");
inline const Error ErrorDuplicateMetric("duplicate metric name");

enum class MetricKind { kGauge, kCounter };

struct MetricDesc {
  std::string name;  // [a-zA-Z_:][a-zA-Z0-9_:]*
  std::string help;
  MetricKind kind = MetricKind::kGauge;
};

struct MetricSample {
  std::string name;
  double value = 0;
};

class MetricCollector {
 public:
  virtual ~MetricCollector() = default;
  // Every metric this collector may report. Asked once, by `Register`.
  [[nodiscard]] virtual std::vector<MetricDesc> Describe() const = 0;
  // The current values, each under a name from `Describe`; a metric whose reading failed is
  // left out. Samples under other names are ignored, and for a name given twice the first
  // value counts. Called on the rendering thread, possibly by two renders at once.
  [[nodiscard]] virtual std::vector<MetricSample> Collect() const = 0;
};

// A value that goes up and down, without labels; starts at 0.
class Gauge final : public MetricCollector {
 public:
  Gauge(std::string name, std::string help);

  void Set(double value) { value_.store(value, std::memory_order_relaxed); }
  void Add(double delta) { value_.fetch_add(delta, std::memory_order_relaxed); }
  [[nodiscard]] double Value() const { return value_.load(std::memory_order_relaxed); }

  [[nodiscard]] std::vector<MetricDesc> Describe() const override;
  [[nodiscard]] std::vector<MetricSample> Collect() const override;

 private:
  const MetricDesc desc_;
  std::atomic<double> value_{0};
};

class MetricsRegistry {
 public:
  MetricsRegistry() = default;
  MetricsRegistry(const MetricsRegistry&) = delete;
  MetricsRegistry& operator=(const MetricsRegistry&) = delete;

  // Adds `collector`, which the registry keeps alive from then on. Fails, adding none of
  // its metrics, when a name is invalid (ErrorBadMetricName) or already taken, also within
  // the collector itself (ErrorDuplicateMetric).
  [[nodiscard]] Status Register(std::shared_ptr<const MetricCollector> collector);

  // The text exposition of every registered metric.
  [[nodiscard]] std::string Render() const;

 private:
  struct Entry {
    MetricDesc desc;
    const MetricCollector* owner;
  };
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const MetricCollector>> collectors_;  // guarded by mu_
  std::map<std::string, Entry, std::less<>> metrics_;               // guarded by mu_
};

// The process-wide registry, holding the standard process metrics from the start. It is
// never destroyed, so a server thread may render it while the process exits.
[[nodiscard]] MetricsRegistry& DefaultRegistry();

// True for a valid metric name.
[[nodiscard]] bool IsValidMetricName(std::string_view name);

// A sample value as Prometheus' Go client writes it: "NaN", "+Inf", "-Inf", else the
// shortest text that reads back as the same double, in exponent form when the decimal
// exponent is below -4 or 6 and more: "0", "42", "0.25", "123456", "1.234567e+06", "1e-05".
[[nodiscard]] std::string FormatMetricValue(double value);

}  // namespace base
