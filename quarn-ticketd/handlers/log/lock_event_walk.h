#pragma once

// The steps both event-log handlers take over one lock ticket's events, whatever they do
// with the case: the walk over the keyholder's new events, and the look for a closing by
// anyone once the schedule has lapsed.
//
// Each call runs on the calling worker, on a row no other worker holds; the service must be
// thread-safe, as the handlers' services are.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/time_text.h"
#include "quarn-ticketd/models/records.h"
#include "quarn-ticketd/quarn/models/lock.h"
#include "quarn-ticketd/service/quarn/quarn_service.h"

namespace quarn_ticketd::handlers {

// One event of the walk and the lock state after it. `changed`: that state differs from the
// row's, whose LockState is still the one before it.
using LockEventStep =
    std::function<void(const quarn::EventLog& event, std::string_view state, bool changed)>;

// Walks the keyholder's events of kPassEventTypes from the row's sync time to `searchEnd`, in
// time order (a failed query counts as none). At an event that changes the lock state the
// row's OpenedOn (at the first opening only) or ClosedOn is set to its time before `step`
// runs; `step` runs at every event; then the row's sync time and lock state move past the
// event. Whether there were events, so that the row wants writing.
bool WalkLockEvents(const quarn::IQuarnService& quarnService, models::LockTicket& row,
                    int64_t searchEnd, const LockEventStep& step);

// The time of the first closing of the row's lock by any keyholder that the platform lists
// from the row's sync time to `searchEnd`, with the debug record that another keyholder
// closed the case; none when there is none or the query failed.
[[nodiscard]] std::optional<base::TimePoint> ClosingByAnyKeyholder(
    const quarn::IQuarnService& quarnService, const models::LockTicket& row,
    int64_t searchEnd);

}  // namespace quarn_ticketd::handlers
