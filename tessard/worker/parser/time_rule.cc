/*
 * Derives a message's event time from the payload's "time" number, the current second and the
 * row's creation second. A time more than 300 s ahead is swapped for now and returned as F, and
 * every conversion saturates at the 64-bit range.
 */
#include "tessard/worker/parser/time_rule.h"

#include <cmath>
#include <limits>

namespace tessard::worker::parser {
namespace {

constexpr int64_t kFutureSlack = 300;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// NaN maps to 0, and values at or beyond ±2^63 saturate. Everything else is truncated toward zero,
// so -1.5 gives -1.
int64_t truncated(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return kMax;
  if (d < -9223372036854775808.0) return kMin;
  return static_cast<int64_t>(d);
}

int64_t millis(int64_t seconds) {
  int64_t out = 0;
  // On overflow the sign picks the bound: -9.3e15 s × 1000 gives the 64-bit minimum.
  if (__builtin_mul_overflow(seconds, int64_t{1000}, &out)) return seconds > 0 ? kMax : kMin;
  return out;
}

}  // namespace

EventTime timeRule(const base::json::Value& payload, int64_t now, int64_t created) {
  const auto found = payload.is_object() ? payload.find("time") : payload.end();
  if (!payload.is_object() || found == payload.end()) {
    return {millis(created), 0, EventTime::Note::kGenerated};
  }
  if (!found->is_number()) return {millis(created), 0, EventTime::Note::kFallback};
  const double d = found->get<double>();
  // The comparison is made in doubles. 1700000300.5 with now 1700000000 is past now + 300, so T is
  // now × 1000 while F is the truncated 1700000300.
  if (d > static_cast<double>(now) + kFutureSlack) {
    return {millis(now), truncated(d), EventTime::Note::kNone};
  }
  return {millis(truncated(d)), 0, EventTime::Note::kNone};
}

}  // namespace tessard::worker::parser
