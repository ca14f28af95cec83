#pragma once

// Times as scripts see them: an instant (seconds and nanoseconds since the Unix epoch,
// covering Go's whole range from year 1) shown in a zone (offset and abbreviation).

#include <cstdint>
#include <string>

#include "tengo/objects.h"

namespace tengo {

// Unix seconds (and nanoseconds) shown in the process's local zone (TZ).
[[nodiscard]] TimeValue LocalTime(int64_t sec, int64_t nsec = 0);

// Go's default text: "2006-01-02 15:04:05.999999999 -0700 MST".
[[nodiscard]] std::string TimeString(const TimeValue& t);

[[nodiscard]] bool IsZeroTime(const TimeValue& t);

// Nanoseconds from b to a, saturating like Go's Time.Sub.
[[nodiscard]] int64_t TimeSub(const TimeValue& a, const TimeValue& b);
[[nodiscard]] TimeValue TimeAdd(const TimeValue& t, int64_t nanos);
[[nodiscard]] int TimeCompare(const TimeValue& a, const TimeValue& b);

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};
[[nodiscard]] Civil CivilOf(int64_t local_seconds);

}  // namespace tengo
