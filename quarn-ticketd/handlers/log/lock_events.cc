#include "quarn-ticketd/handlers/log/lock_events.h"

#include <algorithm>
#include <limits>

#include "quarn-ticketd/models/records.h"

namespace quarn_ticketd::handlers {

std::string_view LockStateAfter(int64_t eventType) {
  return eventType == kEventClosed || eventType == kEventClosedToo ? models::kLockClosed
                                                                   : models::kLockOpen;
}

std::vector<quarn::EventLog> SortedEvents(base::Result<std::vector<quarn::EventLog>> events) {
  if (!events) return {};
  std::stable_sort(events->begin(), events->end(),
                   [](const quarn::EventLog& a, const quarn::EventLog& b) {
                     return a.EvtTime < b.EvtTime;
                   });
  return std::move(*events);
}

const base::log::Logger& HandlerLog() {
  static const base::log::Logger log = base::log::Module("log-handler");
  return log;
}

int64_t SearchEnd(int64_t end, int64_t now) {
  if (end >= now) return end;
  HandlerLog().Debug("Schedule expired...expand search end time");
  return now;
}

int64_t SyncTimeAfter(int64_t eventTime) {
  return eventTime == std::numeric_limits<int64_t>::max() ? eventTime : eventTime + 1;
}

}  // namespace quarn_ticketd::handlers
