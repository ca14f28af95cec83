#pragma once

// The handler of "quarn/asset-alarm-logic" ("alarm.logic.aal"): the asset-to-asset rules of
// the asset the workflow's device belongs to, one trigger row at a time.
//   - Rule 1 (TX) marks the triggering node's alarm and posts that node on its own.
//   - Rule 2 (RX) holds the triggering node in the waiting room for 60 s; when it comes back
//     marked suppressed, the node is cleared if every linked target node is in alarm, and
//     marked otherwise.
//   - A device without an asset, or an asset without triggers, has its workflow posted as it
//     came.
//
// Acknowledgement: the posts after the triggers decide nothing (a failed one shows in the
// platform client's own record), so the message is acknowledged once every trigger ran. Only
// the post of an unchanged workflow decides: acknowledged when it succeeded. A body that does
// not read, a failed look-up, a failed RX rule and a failed post of the unchanged workflow
// hand the message back (IAmqpChannel::HandBack), to come again after its pause. Nodes an
// earlier attempt already held are known again by their waiting rows and not held twice.
//
// Lines "rule id 1" and "rule id 2" go to standard output. Runs on its queue's worker, one
// message at a time; the repository and the services it shares are thread-safe.

#include <cstddef>
#include <optional>

#include "base/error.h"
#include "vellord/handler_context.h"
#include "vellord/mq/delivery.h"
#include "vellord/quarn/workflow.h"
#include "vellord/repo/records.h"

namespace vellord {

[[nodiscard]] base::Status handleAssetAlarm(const HandlerContext& ctx, mq::IAmqpChannel& channel,
                                            const mq::Delivery& delivery);

// handleAssetAlarm over `ctx`, for the connection's consumer; ctx must outlive it.
[[nodiscard]] mq::MessageHandler AssetAlarmHandler(const HandlerContext& ctx);

// Posts `workflow`; acknowledges the delivery when that succeeded, else hands it back and
// fails with "failed create alarm: <cause>".
[[nodiscard]] base::Status finishAssetAlarm(const HandlerContext& ctx, mq::IAmqpChannel& channel,
                                            const mq::Delivery& delivery,
                                            const quarn::Workflow& workflow);

// What a TX trigger posts: the last matching node alone (none: an empty list), with the
// workflow's time, device and suppression, and that node's position in `workflow`.
struct TxPost {
  quarn::Workflow workflow;
  std::optional<size_t> position;
};
// Marks every matching node of `workflow` (the shared nodes themselves); cannot fail.
[[nodiscard]] TxPost handleTX(const quarn::Workflow& workflow,
                              const repo::QuarnAssetTrigger& trigger);

// The RX rule; gives the workflow that replaces the message's, or only the error.
[[nodiscard]] base::Result<quarn::Workflow> handleRX(quarn::Workflow workflow,
                                                     const repo::QuarnAssetTrigger& trigger);

}  // namespace vellord
