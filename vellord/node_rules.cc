/*
 * Each rule is a direct read or write of the node's optional fields; Mark and Clear change the
 * node in place and report nothing.
 */
#include "vellord/node_rules.h"

namespace vellord {

bool HasPendingChange(const quarn::WorkflowNode& node) { return node.NextAlarmState.has_value(); }

bool MatchesTrigger(const quarn::WorkflowNode& node, const repo::QuarnAssetTrigger& trigger) {
  return node.Number == trigger.Number && node.Type == trigger.Type && HasPendingChange(node);
}

const std::optional<std::string>& EffectiveSeverity(const quarn::WorkflowNode& node) {
  // Returns a reference into `node` itself, so it stays valid only as long as the node does; an
  // absent or false next state both give AlarmSeverity.
  return node.NextAlarmState.value_or(false) ? node.NextAlarmSeverity : node.AlarmSeverity;
}

bool IsCritical(const std::optional<std::string>& severity) {
  return severity.has_value() && *severity == "CRITICAL";
}

void Mark(quarn::WorkflowNode& node, int64_t messageId) {
  // An absent list, an empty one, or a null first entry all leave the node untouched.
  if (!node.Alarms || node.Alarms->empty() || node.Alarms->front() == nullptr) return;
  quarn::WorkflowAlarm& first = *node.Alarms->front();
  first.MessageId = messageId;
  first.MessageType = "SYSTEM";
}

void Clear(quarn::WorkflowNode& node) {
  node.Alarms = quarn::WorkflowAlarms{};
  // The next state is set to false rather than reset, so HasPendingChange stays true and
  // MatchesTrigger can still match a cleared node.
  node.NextAlarmState = false;
  node.NextAlarmSeverity.reset();
}

}  // namespace vellord
