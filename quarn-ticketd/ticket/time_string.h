#pragma once

// How the case API is sent points in time: "2024-03-01T10:15:30.250Z" in UTC, or in the
// configured zone "2024-03-01T12:15:30.250+02:00" (still "Z" where the zone's offset is
// zero). Milliseconds are cut, not rounded.

#include <string>
#include <string_view>

#include "base/time_text.h"

namespace quarn_ticketd::ticket {

// `time` in `zone`, as above. Pure; safe from any thread.
[[nodiscard]] std::string getTimeString(base::TimePoint time, const base::Zone& zone);

// The zone of the ORVIK_TIMEZONE setting: "" is UTC; a name that the time-zone database does
// not know logs "Could not load time zone [<name>], times are sent in UTC. [<error>]" at
// error level once and gives UTC, so that a bad setting never stops the daemon.
[[nodiscard]] base::Zone resolveTimeZone(std::string_view name);

}  // namespace quarn_ticketd::ticket
