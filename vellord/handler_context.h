#pragma once

// HandlerContext: what the three queue handlers, the scripts they start and the waiting-room
// poller share, set once by the start-up before the connection's supervisor runs and only
// read afterwards. Tests build their own, over fakes and a database of their own.
//
//   HandlerContext ctx{.alarmService = alarms.get(), .forwardService = forward.get(),
//                      .lockAlarmDelayTimeout = config.LockAlarmDelayTimeout};
//   connection->AddDurableConsumer("quarn", "quarn/asset-alarm-logic", "alarm.logic.aal",
//                                  AssetAlarmHandler(ctx));
//
// The platform's database is the process's storage::db(), through the repository (vellord/repo)
// and the waiting room; handlers reach it there, not through this record.
//
// Lifetime: everything pointed to, and the context itself, outlive every handler made over it
// (for the program: the life of the process). The services are thread-safe, so one context
// serves the three queue workers at once.

#include <cstdint>

#include "vellord/quarn/alarm_service.h"
#include "vellord/quarn/notification_service.h"

namespace vellord {

struct HandlerContext {
  quarn::IAlarmService* alarmService = nullptr;           // alarmService: the platform
  quarn::INotificationService* forwardService = nullptr;  // forwardService: the exchange
  int64_t lockAlarmDelayTimeout = 300;                    // lockAlarmDelayTimeout, seconds
};

}  // namespace vellord
