#include "quarn-ticketd/ticket/time_string.h"

#include "base/log.h"

namespace quarn_ticketd::ticket {

std::string getTimeString(base::TimePoint time, const base::Zone& zone) {
  return base::FormatISO8601Millis(base::InZone(time, zone));
}

base::Zone resolveTimeZone(std::string_view name) {
  if (name.empty()) return base::Zone::Utc();
  auto zone = base::Zone::Load(name);
  if (!zone) {
    base::log::Logger().Error("Could not load time zone [{}], times are sent in UTC. [{}]", name,
                              zone.error());
    return base::Zone::Utc();
  }
  return *zone;
}

}  // namespace quarn_ticketd::ticket
