/*
 * Tests the metrics registry: gauges and collectors are registered under unique, valid names, and
 * Render writes each metric as HELP, TYPE and value lines in name order, whatever source supplied
 * it. A collector's descriptions are checked when it is registered, but its samples are read only
 * when rendering, so the values can change between renders. Other tests cover escaping in help
 * texts, and registrations that fail without leaving any trace. They also cover concurrent gauge
 * additions and the text form of values, including exponents, NaN and infinities.
 */
#include "base/metrics.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(MetricsRegistry, RendersGaugesInNameOrder) {
  MetricsRegistry registry;
  auto schedule = std::make_shared<Gauge>("quarn_ticketd_schedule_time",
                                          "Time in milliseconds it took check schedules.");
  auto logs = std::make_shared<Gauge>("quarn_ticketd_log_handle_time",
                                      "Time in millisecons it took to check event logs.");
  ASSERT_TRUE(registry.Register(schedule));
  ASSERT_TRUE(registry.Register(logs));
  schedule->Set(1);
  logs->Set(1234567);

  // The output is sorted by metric name, not by registration order, so the gauge registered second
  // comes first. The value 1234567 is written in exponent form while 1 stays plain.
  EXPECT_EQ(registry.Render(),
            "# HELP quarn_ticketd_log_handle_time Time in millisecons it took to check event logs.\n"
            "# TYPE quarn_ticketd_log_handle_time gauge\n"
            "quarn_ticketd_log_handle_time 1.234567e+06\n"
            "# HELP quarn_ticketd_schedule_time Time in milliseconds it took check schedules.\n"
            "# TYPE quarn_ticketd_schedule_time gauge\n"
            "quarn_ticketd_schedule_time 1\n");
  // A registry with nothing registered renders an empty string, not a header.
  EXPECT_EQ(MetricsRegistry().Render(), "");
}

TEST(MetricsRegistry, EscapesBackslashAndLineBreakInHelp) {
  MetricsRegistry registry;
  ASSERT_TRUE(registry.Register(std::make_shared<Gauge>("g", "two\nlines, C:\\dir, \"as is\"")));
  // In help texts a line break becomes backslash-n and a backslash is doubled, while double quotes
  // pass unchanged.
  EXPECT_EQ(registry.Render(),
            "# HELP g two\\nlines, C:\\\\dir, \"as is\"\n"
            "# TYPE g gauge\n"
            "g 0\n");
}

TEST(MetricsRegistry, RefusesBadAndDuplicateNames) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"process_open_fds", true}, {"_x", true}, {":x:y", true}, {"A9", true},
      {"", false}, {"9lives", false}, {"a-b", false}, {"a b", false}, {"caf\xc3\xa9", false},
  };
  // Each case gets its own registry, so a valid name from an earlier case cannot make a later one
  // fail as a duplicate. The invalid cases include an empty name, a leading digit, a hyphen and a
  // blank.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidMetricName(c.name), c.valid);
    MetricsRegistry registry;
    auto registered = registry.Register(std::make_shared<Gauge>(c.name, "help"));
    // The name check and Register agree: a refused name is an ErrorBadMetricName whose text quotes
    // the name.
    EXPECT_EQ(registered.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_TRUE(registered.error().Is(ErrorBadMetricName));
      EXPECT_EQ(registered.error().Text(),
                fmt::format("failed register metric \"{}\": invalid metric name", c.name));
    }
  }

  MetricsRegistry registry;
  auto gauge = std::make_shared<Gauge>("up", "first");
  ASSERT_TRUE(registry.Register(gauge));
  // Registering the same object again is refused just like a different gauge with a taken name.
  // The final render shows that the first gauge's help text is kept.
  for (auto again : {gauge, std::make_shared<Gauge>("up", "second")}) {
    auto registered = registry.Register(again);
    ASSERT_FALSE(registered);
    EXPECT_TRUE(registered.error().Is(ErrorDuplicateMetric));
  }
  EXPECT_EQ(registry.Render(), "# HELP up first\n# TYPE up gauge\nup 0\n");
}

// Describes a counter and a gauge; reports what the test puts in `samples`.
class FixedCollector final : public MetricCollector {
 public:
  explicit FixedCollector(std::vector<MetricDesc> descs) : descs_(std::move(descs)) {}
  std::vector<MetricDesc> Describe() const override { return descs_; }
  std::vector<MetricSample> Collect() const override { return samples; }
  // Public so a test can change what the next Render collects without registering again.
  std::vector<MetricSample> samples;

 private:
  std::vector<MetricDesc> descs_;
};

TEST(MetricsRegistry, CollectorsGiveValuesAtRenderTime) {
  MetricsRegistry registry;
  auto gauge = std::make_shared<Gauge>("b_gauge", "a gauge");
  ASSERT_TRUE(registry.Register(gauge));
  auto collector = std::make_shared<FixedCollector>(std::vector<MetricDesc>{
      {"a_total", "a counter", MetricKind::kCounter},
      {"c_bytes", "read at render time", MetricKind::kGauge},
  });
  ASSERT_TRUE(registry.Register(collector));

  // c_bytes has no value (its reading failed): left out. Samples under a name the collector
  // did not describe, even another collector's, are ignored; the first of two values counts.
  collector->samples = {{"a_total", 3.5}, {"b_gauge", 99}, {"zzz", 1}, {"a_total", 7}};
  EXPECT_EQ(registry.Render(),
            "# HELP a_total a counter\n# TYPE a_total counter\na_total 3.5\n"
            "# HELP b_gauge a gauge\n# TYPE b_gauge gauge\nb_gauge 0\n");

  // a_total has no sample this time, so it disappears from the output instead of keeping its old
  // value. Collector metrics and plain gauges are merged into one name order.
  collector->samples = {{"c_bytes", 4096}};
  EXPECT_EQ(registry.Render(),
            "# HELP b_gauge a gauge\n# TYPE b_gauge gauge\nb_gauge 0\n"
            "# HELP c_bytes read at render time\n# TYPE c_bytes gauge\nc_bytes 4096\n");
}

TEST(MetricsRegistry, CollectorIsRegisteredWhollyOrNotAtAll) {
  MetricsRegistry registry;
  ASSERT_TRUE(registry.Register(std::make_shared<Gauge>("taken", "")));
  struct Case {
    std::vector<MetricDesc> descs;
    // Bound to the shared error constants, so Is compares against the exact cause each case
    // expects.
    const Error& error;
  } cases[] = {
      {{{"fresh", ""}, {"taken", ""}}, ErrorDuplicateMetric},
      {{{"fresh", ""}, {"fresh", ""}}, ErrorDuplicateMetric},
      {{{"fresh", ""}, {"bad name", ""}}, ErrorBadMetricName},
  };
  // The three cases are a clash with the registered gauge, the same name twice within one
  // collector, and one bad name next to a good one.
  for (const Case& c : cases) {
    auto registered = registry.Register(std::make_shared<FixedCollector>(c.descs));
    ASSERT_FALSE(registered);
    EXPECT_TRUE(registered.error().Is(c.error)) << registered.error().Text();
  }
  // None of the refused collectors kept "fresh".
  EXPECT_TRUE(registry.Register(std::make_shared<Gauge>("fresh", "")));
  // A null pointer is refused rather than registered.
  EXPECT_FALSE(registry.Register(nullptr));
}

TEST(Gauge, AddFromManyThreadsLosesNothing) {
  Gauge gauge("g", "");
  gauge.Set(0.5);
  std::vector<std::thread> threads;
  // Four threads each add 1000 times, so a lost update would leave the value below 4000.5. Every
  // intermediate sum is exactly representable, so the equality check is exact.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) gauge.Add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(gauge.Value(), 4000.5);
  gauge.Add(-4000);
  EXPECT_EQ(gauge.Value(), 0.5);
}

TEST(FormatMetricValue, WritesValuesAsTheGoClientDoes) {
  struct Case {
    double value;
    std::string text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {42, "42"},
      {0.25, "0.25"},
      {-123.456, "-123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1.5e9, "1.5e+09"},
      {1700000000.12, "1.70000000012e+09"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {2.5e-5, "2.5e-05"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  // The cases pin the switch between plain and exponent form: 999999 and 0.0001 stay plain, while
  // 1e6 and 0.00001 get exponents with at least two digits. Negative zero prints as "0", and the
  // last case keeps its full shortest round-trip digits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatMetricValue(c.value), c.text);
  }
}

}  // namespace
}  // namespace base
