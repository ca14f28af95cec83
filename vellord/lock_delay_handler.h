#pragma once

// The handler of "quarn/lock-delay-alarm-logic" ("alarm.logic.lda"): the alarms of devices
// that sit at a lock (an access point of the platform) are delayed.
//   - On first arrival every node with a pending change is held in the waiting room for
//     lockAlarmDelayTimeout seconds, and the rest of the workflow is posted at once.
//   - When a held node comes back (marked suppressed, by the poller), the platform is asked
//     whether the lock was in use at the trigger time; if it was, the node is cleared. Either
//     way it is posted with "defaultAlarms": false and its row completed.
// A device that does not exist, or has no access point, has its workflow posted as it came.
//
// Acknowledgement: acked after a successful post. Every failure (a body that does not read, a
// failed device look-up: the database is away or not set up yet, a failed rule, a failed
// post) hands the message back (IAmqpChannel::HandBack), so no lock alarm is lost during an
// outage and none holds up the queue. Nodes held before a failure are known again by their
// waiting rows and not held twice.
//
// Runs on its queue's worker, one message at a time; what it shares is thread-safe.

#include "base/error.h"
#include "vellord/handler_context.h"
#include "vellord/mq/delivery.h"
#include "vellord/quarn/workflow.h"
#include "vellord/repo/records.h"

namespace vellord {

[[nodiscard]] base::Status handleLockDelayAlarm(const HandlerContext& ctx,
                                                mq::IAmqpChannel& channel,
                                                const mq::Delivery& delivery);

// handleLockDelayAlarm over `ctx`, for the connection's consumer; ctx must outlive it.
[[nodiscard]] mq::MessageHandler LockDelayHandler(const HandlerContext& ctx);

// Posts `workflow`: acks the delivery on success; otherwise hands it back and fails with
// "failed create alarm: <cause>".
[[nodiscard]] base::Status finishLockDelayAlarm(const HandlerContext& ctx,
                                                mq::IAmqpChannel& channel,
                                                const mq::Delivery& delivery,
                                                const quarn::Workflow& workflow);

// The rule for a device at a lock; gives the workflow to post, or only the error.
[[nodiscard]] base::Result<quarn::Workflow> performLockDelay(const HandlerContext& ctx,
                                                             quarn::Workflow workflow,
                                                             const repo::QuarnDevice& device);

}  // namespace vellord
