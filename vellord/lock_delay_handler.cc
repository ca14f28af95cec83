#include "vellord/lock_delay_handler.h"

#include <vector>
#include <set>
#include <utility>

#include "base/log.h"
#include "vellord/node_rules.h"
#include "vellord/repo/repository.h"
#include "vellord/repo/waiting_room.h"
#include "vellord/suspension.h"

namespace vellord {
namespace {

constexpr const char* kLockDelayKey = "alarm.logic.lda";

// A held node back from the waiting room: cleared when the lock was in use.
base::Status decideRerun(const HandlerContext& ctx, const quarn::Workflow& workflow,
                         quarn::WorkflowNode& node, const repo::QuarnDevice& device) {
  RxLog().Debug("Handle RX workflow on device [{}] after being suspended", workflow.Device.Id);
  node.DefaultAlarms = false;
  auto inUse = ctx.alarmService->CheckLockInUse(*device.LockId, workflow.TriggeredOn);
  if (!inUse) return base::Fail("failed check lock on quarn", inUse.error());
  if (*inUse) Clear(node);
  (void)repo::CompletedSuspendedAlarm(workflow.Suppression->Id);
  return base::Ok();
}

// A first arrival: the node is held unless its change is held already; it leaves the post
// either way (its id goes on `dropped`).
base::Status hold(const HandlerContext& ctx, const quarn::Workflow& workflow,
                  const std::shared_ptr<quarn::WorkflowNode>& node, std::set<int64_t>& dropped) {
  auto held = HeldMatches(*node);
  if (!held) return base::Fail(held.error());
  for (int i = 0; i < *held; ++i) {
    base::log::Default().Info("Throw away alarm suppression on same node alarm for {}", node->Id);
  }
  dropped.insert(node->Id);
  if (*held > 0) return base::Ok();
  base::log::Default().Info("Suppressing alarm for node {}", node->Id);
  quarn::Workflow parked = HeldWorkflow(workflow, node);
  auto id = repo::CreateSuspendedAlarm(workflow.Device.Id, node->Id, parked, kLockDelayKey,
                                       ctx.lockAlarmDelayTimeout);
  if (!id) return base::Fail("failed create suspended alarm", id.error());
  return base::Ok();
}

}  // namespace

base::Result<quarn::Workflow> performLockDelay(const HandlerContext& ctx,
                                               quarn::Workflow workflow,
                                               const repo::QuarnDevice& device) {
  RxLog().Debug("Handling lock delay [{}]", device.Id);
  if (!workflow.Nodes) return workflow;
  const bool rerun = workflow.Suppression != nullptr && workflow.Suppression->Suppressed;
  std::set<int64_t> dropped;
  for (const auto& node : *workflow.Nodes) {
    if (!HasPendingChange(*node)) continue;
    const base::Status s =
        rerun ? decideRerun(ctx, workflow, *node, device) : hold(ctx, workflow, node, dropped);
    if (!s) return base::Fail(s.error());
  }
  std::erase_if(*workflow.Nodes, [&](const auto& node) { return dropped.contains(node->Id); });
  return workflow;
}

base::Status finishLockDelayAlarm(const HandlerContext& ctx, mq::IAmqpChannel& channel,
                                  const mq::Delivery& delivery,
                                  const quarn::Workflow& workflow) {
  if (auto posted = ctx.alarmService->Create(workflow); !posted) {
    channel.HandBack(delivery);
    base::log::Default().Error("Nack - Could not create alarm through service");
    return base::Fail("failed create alarm", posted.error());
  }
  (void)channel.Ack(delivery.deliveryTag);
  return base::Ok();
}

base::Status handleLockDelayAlarm(const HandlerContext& ctx, mq::IAmqpChannel& channel,
                                  const mq::Delivery& delivery) {
  auto read = quarn::ReadWorkflow(delivery.body);
  if (!read) {
    base::log::Default().Error("Could not read message. [{}]", read.error());
    channel.HandBack(delivery);
    return base::Fail("could not parse message", read.error());
  }
  quarn::Workflow workflow = std::move(*read);
  const int64_t deviceId = workflow.Device.Id;
  RxLog().Debug("Handle lock delay workflow on device {}", deviceId);

  auto device = repo::FindDevice(deviceId);
  if (!device) {
    // Only the database fails a look-up: the message waits for it instead of being lost.
    base::log::Default().Error("Could not find device with id {}", deviceId);
    channel.HandBack(delivery);
    return base::Fail("failed fetch device", device.error());
  }
  if (!*device || !(*device)->LockId) {
    base::log::Default().Info("Device information missing or the device is not linked to an lock");
    return finishLockDelayAlarm(ctx, channel, delivery, workflow);
  }
  auto result = performLockDelay(ctx, std::move(workflow), **device);
  if (!result) {
    base::log::Default().Error("Nack - Could not lock alarm delay");
    channel.HandBack(delivery);
    return base::Fail(result.error());
  }
  return finishLockDelayAlarm(ctx, channel, delivery, *result);
}

mq::MessageHandler LockDelayHandler(const HandlerContext& ctx) {
  return [&ctx](mq::IAmqpChannel& channel, const mq::Delivery& delivery) {
    return handleLockDelayAlarm(ctx, channel, delivery);
  };
}

}  // namespace vellord
