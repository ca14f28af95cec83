/*
 * Builds time values at a fixed offset. The abbreviation serves as both zone and location name,
 * ruled is false, and the ZonedTime overload passes its nanoseconds since the epoch with zero
 * seconds.
 */
#include "tengo/host_value.h"

#include <chrono>
#include <utility>

#include "tengo/time_value.h"

namespace tengo {

Value TimeValueOf(int64_t sec, int64_t nsec, int32_t offset, std::string abbrev) {
  TimeValue zone;
  zone.offset = offset;
  zone.location = abbrev;
  zone.zone = std::move(abbrev);
  zone.ruled = false;
  return New<TimeObj>(InLocationOf(sec, nsec, zone));
}

Value TimeValueOf(const base::ZonedTime& t) {
  const int64_t ns = t.time.time_since_epoch().count();
  return TimeValueOf(0, ns, static_cast<int32_t>(t.offset.count()), t.abbrev);
}

}  // namespace tengo
