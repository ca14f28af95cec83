#pragma once

// The two interfaces the main loop drives the handlers of the configured ticket mode by.
//
// Both are called on the main thread only, one call at a time; the walk of schedules and the
// event-log pass never overlap.

#include "quarn-ticketd/quarn/models/schedule.h"
#include "quarn-ticketd/service/quarn/quarn_service.h"

namespace quarn_ticketd::handlers {

class IScheduleHandler {
 public:
  virtual ~IScheduleHandler() = default;
  // One schedule of the walk, with the keyholder groups the walk read for this cycle.
  // Failures are logged and handled inside; nothing is returned.
  virtual void handleSchedule(const quarn::Schedule& schedule, const quarn::GroupMap& groups) = 0;
};

class IEventHandler {
 public:
  virtual ~IEventHandler() = default;
  // One event-log pass over every live lock ticket; returns when all are handled.
  virtual void CheckLogs() = 0;
};

}  // namespace quarn_ticketd::handlers
