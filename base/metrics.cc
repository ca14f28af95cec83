/*
 * Implements the Prometheus text exposition: name checks, Go-client-style number text, a Gauge
 * collector, and a registry. Register checks every name a collector describes before adding any of
 * them. Render takes copies under the lock, collects each collector's samples outside it, and
 * writes one HELP/TYPE/value block per metric in name order. DefaultRegistry builds a single
 * registry on first use, with the process collector already registered.
 */
#include "base/metrics.h"

#include <charconv>
#include <cmath>
#include <set>

#include "base/process_metrics.h"

namespace base {
namespace {

bool isNameStart(char c) {
  // Letters, underscore and colon may start a name. Digits may only follow.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

std::string_view kindText(MetricKind kind) {
  return kind == MetricKind::kCounter ? "counter" : "gauge";
}

// Only backslash and line feed are escaped, the two characters the HELP line format requires.
void appendEscapedHelp(std::string& out, std::string_view help) {
  for (const char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

bool IsValidMetricName(std::string_view name) {
  if (name.empty() || !isNameStart(name.front())) return false;
  for (const char c : name) {
    if (!isNameChar(c)) return false;
  }
  return true;
}

std::string FormatMetricValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return "0";  // also -0, as the Go client writes it

  // The shortest round-trip digits, from which both layouts are built, so that the
  // digits never differ between them.
  char buf[64];
  // Scientific to_chars gives the shortest round-trip digits, for example 1234567.0 as
  // "1.234567e+06". A 64-byte buffer holds any double.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  int exponent = 0;
  // Skips a '+' after the 'e', since from_chars accepts a leading minus but not a plus.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  // Exponents below -4, or 6 and above, keep the scientific text as it is: "1e-05",
  // "1.234567e+06".
  if (exponent < -4 || exponent >= 6) return std::string(sci);

  const bool negative = sci.front() == '-';
  std::string digits;
  // Keeps only the mantissa's digits, dropping the sign and the point: "-2.5e-01" yields "25".
  for (const char c : sci.substr(0, e_pos)) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  std::string out = negative ? "-" : "";
  // For 0.0025 (2.5e-03), two zeros follow "0.", then "25", giving "0.0025".
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // whole is the number of digits before the point. 42 (4.2e+01) gives whole 2 and "42". 123000
  // (1.23e+05) is padded to "123000". 12.5 splits into "12.5".
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out += digits.substr(0, whole);
    out += '.';
    out += digits.substr(whole);
  }
  return out;
}

Gauge::Gauge(std::string name, std::string help)
    : desc_{std::move(name), std::move(help), MetricKind::kGauge} {}

std::vector<MetricDesc> Gauge::Describe() const { return {desc_}; }

std::vector<MetricSample> Gauge::Collect() const { return {{desc_.name, Value()}}; }

Status MetricsRegistry::Register(std::shared_ptr<const MetricCollector> collector) {
  if (collector == nullptr) return Fail(Error("failed register metrics: no collector"));
  // Describe is called outside the lock, once per registration.
  std::vector<MetricDesc> descs = collector->Describe();
  std::lock_guard lock(mu_);
  // seen catches a name repeated within this collector, and metrics_ catches one already
  // registered. Either failure returns before anything is added.
  std::set<std::string_view> seen;
  for (const MetricDesc& desc : descs) {
    const std::string context = fmt::format("failed register metric \"{}\"", desc.name);
    if (!IsValidMetricName(desc.name)) return Fail(context, ErrorBadMetricName);
    if (metrics_.contains(desc.name) || !seen.insert(desc.name).second) {
      return Fail(context, ErrorDuplicateMetric);
    }
  }
  for (MetricDesc& desc : descs) {
    // The name is copied first because desc is moved into the Entry in the same call, and argument
    // evaluation order is unspecified.
    std::string name = desc.name;
    metrics_.emplace(std::move(name), Entry{std::move(desc), collector.get()});
  }
  collectors_.push_back(std::move(collector));
  return Ok();
}

std::string MetricsRegistry::Render() const {
  // Collect outside the lock: a collector may read files, and registration must not wait.
  std::vector<std::shared_ptr<const MetricCollector>> collectors;
  std::map<std::string, Entry, std::less<>> metrics;
  {
    std::lock_guard lock(mu_);
    // Copying the list and the map lets collection run unlocked. The shared_ptr copies keep each
    // collector alive during its Collect call.
    collectors = collectors_;
    metrics = metrics_;
  }
  std::map<std::string_view, double> values;  // keys point into `metrics`
  for (const auto& collector : collectors) {
    for (const MetricSample& sample : collector->Collect()) {
      const auto it = metrics.find(sample.name);
      // A sample under an unknown name, or under a name another collector owns, is dropped.
      // emplace keeps the first value of a repeated name.
      if (it == metrics.end() || it->second.owner != collector.get()) continue;
      values.emplace(it->first, sample.value);
    }
  }

  std::string out;
  for (const auto& [name, entry] : metrics) {
    const auto value = values.find(name);
    // A metric its collector did not report this time is skipped.
    if (value == values.end()) continue;
    out += "# HELP ";
    out += name;
    out += ' ';
    appendEscapedHelp(out, entry.desc.help);
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += kindText(entry.desc.kind);
    out += '\n';
    out += name;
    out += ' ';
    out += FormatMetricValue(value->second);
    out += '\n';
  }
  return out;
}

MetricsRegistry& DefaultRegistry() {
  // The registry is allocated and never deleted, so no destructor runs at exit. The lambda runs
  // once, and static initialisation makes concurrent first calls wait for it.
  static MetricsRegistry* const registry = [] {
    auto* r = new MetricsRegistry();
    // Fixed, valid names on an empty registry: this cannot fail.
    (void)r->Register(std::make_shared<ProcessCollector>());
    return r;
  }();
  return *registry;
}

}  // namespace base
