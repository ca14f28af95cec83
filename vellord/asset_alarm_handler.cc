#include "vellord/asset_alarm_handler.h"

#include <memory>
#include <utility>

#include "base/log.h"
#include "base/stdout_lines.h"
#include "vellord/node_rules.h"
#include "vellord/repo/repository.h"
#include "vellord/repo/waiting_room.h"
#include "vellord/suspension.h"

namespace vellord {
namespace {

constexpr int64_t kRuleTx = 1;
constexpr int64_t kRuleRx = 2;

const base::log::Logger& aalLog() {
  static const base::log::Logger logger = base::log::Module("aal");
  return logger;
}

const base::log::Logger& txLog() {
  static const base::log::Logger logger = base::log::Module("aal-tx");
  return logger;
}

// The same time, device and suppression, with `nodes`.
quarn::Workflow withNodes(const quarn::Workflow& workflow, quarn::WorkflowNodes nodes) {
  quarn::Workflow out;
  out.TriggeredOn = workflow.TriggeredOn;
  out.Device = workflow.Device;
  out.Suppression = workflow.Suppression;
  out.Nodes = std::move(nodes);
  return out;
}

bool isRerun(const quarn::Workflow& workflow) {
  return workflow.Suppression != nullptr && workflow.Suppression->Suppressed;
}

// The first arrival of an RX trigger's node at `position`: held in the waiting room unless it
// is held already; either way it leaves the workflow.
base::Status holdFirstArrival(quarn::Workflow& workflow, size_t position) {
  const std::shared_ptr<quarn::WorkflowNode> node = (*workflow.Nodes)[position];
  auto held = HeldMatches(*node);
  if (!held) return base::Fail(held.error());
  if (*held > 0) {
    base::log::Default().Info("Throw away alarm suppression on same node alarm for {}", node->Id);
  } else {
    base::log::Default().Info("Suppressing alarm for node {}", node->Id);
    quarn::Workflow parked = HeldWorkflow(workflow, node);
    auto id = repo::CreateInterAssetSuspendedAlarm(workflow.Device.Id, node->Id, parked);
    if (!id) return base::Fail("failed create suspended alarm", id.error());
  }
  workflow.Nodes->erase(workflow.Nodes->begin() + static_cast<std::ptrdiff_t>(position));
  return base::Ok();
}

// A re-run of a held node: cleared when every target node is in alarm, marked otherwise.
base::Status decideRerun(const quarn::Workflow& workflow, quarn::WorkflowNode& node,
                         const repo::QuarnAssetTrigger& trigger) {
  RxLog().Debug("Handle RX workflow on device [{}] after being suspended", workflow.Device.Id);
  auto targets = repo::FindTriggerTargets(trigger.Id);
  if (!targets) {
    base::log::Default().Error("Could not retrieve trigger targets. {}\n", targets.error());
    return base::Fail("failed retrieve target", targets.error());
  }
  bool allBusy = true;
  for (const repo::QuarnAssetTarget& target : *targets) {
    auto device = repo::FindDeviceByAsset(target.AssetId);
    if (!device) {
      base::log::Default().Error("Could not find device from asset. {}\n", device.error());
      return base::Fail("failed retrieve device-by-asset", device.error());
    }
    std::optional<repo::Node> found;
    if (*device) {
      auto looked = repo::FindNode((*device)->Id, target.Type, target.Number);
      if (!looked) {
        base::log::Default().Error("Could not find device node. {}\n", looked.error());
        return base::Fail("failed retrieve device-node", looked.error());
      }
      found = std::move(*looked);
    }
    if (!found) {
      base::log::Default().Warn("Linked node not found...handling as normal.");
      allBusy = false;
    } else if (found->AlarmStatus.value_or(false)) {
      Clear(node);
    } else {
      allBusy = false;
      Mark(node, MarkFor(EffectiveSeverity(node), kMarkFreeTarget, kMarkFreeTargetCritical));
    }
  }
  (void)repo::CompletedSuspendedAlarm(workflow.Suppression->Id);
  if (allBusy) Mark(node, MarkFor(node.NextAlarmSeverity, kMarkNotCritical, kMarkCritical));
  return base::Ok();
}

}  // namespace

TxPost handleTX(const quarn::Workflow& workflow, const repo::QuarnAssetTrigger& trigger) {
  txLog().Debug("Handling TX for device [{}]", workflow.Device.Id);
  std::optional<size_t> last;
  if (workflow.Nodes) {
    for (size_t i = 0; i < workflow.Nodes->size(); ++i) {
      quarn::WorkflowNode& node = *(*workflow.Nodes)[i];
      if (!MatchesTrigger(node, trigger)) continue;
      Mark(node, MarkFor(EffectiveSeverity(node), kMarkNotCritical, kMarkCritical));
      last = i;
    }
  }
  quarn::WorkflowNodes posted;
  if (last) posted.push_back((*workflow.Nodes)[*last]);
  return TxPost{withNodes(workflow, std::move(posted)), last};
}

base::Result<quarn::Workflow> handleRX(quarn::Workflow workflow,
                                       const repo::QuarnAssetTrigger& trigger) {
  RxLog().Debug("Handling RX for device [{}]", workflow.Device.Id);
  if (!workflow.Nodes) return workflow;
  if (isRerun(workflow)) {
    for (const auto& node : *workflow.Nodes) {
      if (!MatchesTrigger(*node, trigger)) continue;
      if (auto s = decideRerun(workflow, *node, trigger); !s) return base::Fail(s.error());
    }
    return workflow;
  }
  for (size_t i = 0; i < workflow.Nodes->size(); ++i) {
    if (!MatchesTrigger(*(*workflow.Nodes)[i], trigger)) continue;
    if (auto s = holdFirstArrival(workflow, i); !s) return base::Fail(s.error());
    break;  // only the first matching node
  }
  return workflow;
}

base::Status finishAssetAlarm(const HandlerContext& ctx, mq::IAmqpChannel& channel,
                              const mq::Delivery& delivery, const quarn::Workflow& workflow) {
  if (auto posted = ctx.alarmService->Create(workflow); !posted) {
    channel.HandBack(delivery);
    return base::Fail("failed create alarm", posted.error());
  }
  (void)channel.Ack(delivery.deliveryTag);
  return base::Ok();
}

base::Status handleAssetAlarm(const HandlerContext& ctx, mq::IAmqpChannel& channel,
                              const mq::Delivery& delivery) {
  auto read = quarn::ReadWorkflow(delivery.body);
  if (!read) {
    base::log::Default().Error("Could not read message. [{}]", read.error());
    channel.HandBack(delivery);
    return base::Fail("could not parse message", read.error());
  }
  quarn::Workflow current = std::move(*read);
  const int64_t deviceId = current.Device.Id;

  auto device = repo::FindDevice(deviceId);
  if (!device) {
    channel.HandBack(delivery);
    return base::Fail("failed fetch device", device.error());
  }
  if (!*device || !(*device)->AssetId) {
    base::log::Default().Info("Device inform missing or the device is not linked to an asset");
    return finishAssetAlarm(ctx, channel, delivery, current);
  }
  const int64_t assetId = *(*device)->AssetId;
  auto asset = repo::FindAsset(assetId);
  if (!asset) {
    channel.HandBack(delivery);
    return base::Fail("failed fetch asset", asset.error());
  }
  if (!*asset) {
    aalLog().Debug("No asset assigned to device [{}]", deviceId);
    return finishAssetAlarm(ctx, channel, delivery, current);
  }
  auto triggers = repo::FindTriggersForAsset(assetId);
  if (!triggers) {
    channel.HandBack(delivery);
    return base::Fail("failed fetch linked assets", triggers.error());
  }
  if (triggers->empty()) {
    aalLog().Debug("No linked assets for device [{}]", deviceId);
    return finishAssetAlarm(ctx, channel, delivery, current);
  }

  for (const repo::QuarnAssetTrigger& trigger : *triggers) {
    if (trigger.RuleId == kRuleTx) {
      base::PrintLine("rule id {}", kRuleTx);
      TxPost tx = handleTX(current, trigger);
      (void)ctx.alarmService->Create(tx.workflow);  // decides nothing
      if (tx.position) {
        current.Nodes->erase(current.Nodes->begin() + static_cast<std::ptrdiff_t>(*tx.position));
      }
    } else if (trigger.RuleId == kRuleRx) {
      base::PrintLine("rule id {}", kRuleRx);
      auto rx = handleRX(current, trigger);
      if (!rx) {
        base::log::Default().Error("Could not handle RX asset-to-asset\n.");
        channel.HandBack(delivery);
        return base::Fail(rx.error());
      }
      current = std::move(*rx);
      (void)ctx.alarmService->Create(current);  // decides nothing
    }
  }
  (void)channel.Ack(delivery.deliveryTag);
  return base::Ok();
}

mq::MessageHandler AssetAlarmHandler(const HandlerContext& ctx) {
  return [&ctx](mq::IAmqpChannel& channel, const mq::Delivery& delivery) {
    return handleAssetAlarm(ctx, channel, delivery);
  };
}

}  // namespace vellord
