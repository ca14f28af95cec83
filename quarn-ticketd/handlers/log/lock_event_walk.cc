#include "quarn-ticketd/handlers/log/lock_event_walk.h"

#include "quarn-ticketd/handlers/log/lock_events.h"
#include "quarn-ticketd/models/records.h"

namespace quarn_ticketd::handlers {

bool WalkLockEvents(const quarn::IQuarnService& quarnService, models::LockTicket& row,
                    int64_t searchEnd, const LockEventStep& step) {
  const base::log::Logger& log = HandlerLog();
  const auto events = SortedEvents(quarnService.FindEventLogs(
      row.LockId, row.UserId, row.LastSyncTime, searchEnd, kPassEventTypes));
  for (const quarn::EventLog& event : events) {
    log.Debug("Event {} occured on {}", event.EvtType, event.EvtTime);
    const std::string_view state = LockStateAfter(event.EvtType);
    const bool changed = state != row.LockState;
    if (changed) {
      log.Debug("Ticket state differs from previous value");
      if (state == models::kLockOpen) {
        if (!row.OpenedOn) row.OpenedOn = models::FromUnixSeconds(event.EvtTime);
      } else {
        row.ClosedOn = models::FromUnixSeconds(event.EvtTime);
      }
    }
    step(event, state, changed);
    row.LastSyncTime = SyncTimeAfter(event.EvtTime);
    row.LockState = state;
  }
  return !events.empty();
}

std::optional<base::TimePoint> ClosingByAnyKeyholder(const quarn::IQuarnService& quarnService,
                                                     const models::LockTicket& row,
                                                     int64_t searchEnd) {
  auto closing = quarnService.FindEventLogs(row.LockId, std::nullopt, row.LastSyncTime,
                                            searchEnd, kClosingEventTypes);
  if (!closing || closing->empty()) return std::nullopt;
  HandlerLog().Debug("Another keyholder closed the ticket [{}]", row.TicketId);
  return models::FromUnixSeconds(closing->front().EvtTime);
}

}  // namespace quarn_ticketd::handlers
