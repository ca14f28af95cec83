#pragma once

// How the event-log handlers of both modes read a lock's events. Safe from any thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "quarn-ticketd/quarn/models/lock.h"

namespace quarn_ticketd::handlers {

inline constexpr int64_t kEventOpened = 2;
inline constexpr int64_t kEventClosed = 3;
inline constexpr int64_t kEventClosedToo = 4;
inline constexpr int64_t kEventUnsafe = 58;

// The types a pass asks for, in this order.
inline const std::vector<int64_t> kPassEventTypes = {kEventClosed, kEventOpened, kEventClosedToo};
inline const std::vector<int64_t> kClosingEventTypes = {kEventClosed, kEventClosedToo};

// "CLOSED" for the types 3 and 4, "OPEN" for every other type.
[[nodiscard]] std::string_view LockStateAfter(int64_t eventType);

// The events by time, those of equal time in the platform's order; an error counts as none.
[[nodiscard]] std::vector<quarn::EventLog> SortedEvents(
    base::Result<std::vector<quarn::EventLog>> events);

// The logger of the records with module "log-handler".
[[nodiscard]] const base::log::Logger& HandlerLog();

// Where a ticket's event queries end: the schedule's end, or `now` once that has passed
// (with the debug record saying so).
[[nodiscard]] int64_t SearchEnd(int64_t end, int64_t now);

// The sync time after an event: its time + 1, held below the largest time.
[[nodiscard]] int64_t SyncTimeAfter(int64_t eventTime);

}  // namespace quarn_ticketd::handlers
