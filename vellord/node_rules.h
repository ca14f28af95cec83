#pragma once

// What the built-in rules (asset to asset, lock delay) say of one workflow node, each as one
// small function so that every rule means the same by it.
//
// A node has a pending change when its next alarm state is present (true or false); nodes
// without one are never touched by a rule. Severities are the platform's texts: only the
// exact text "CRITICAL" is critical.
//
// Plain functions over the shared node objects: a change is seen by every holder of the node.

#include <cstdint>
#include <optional>
#include <string>

#include "vellord/quarn/workflow.h"
#include "vellord/repo/records.h"

namespace vellord {

// The message ids a rule marks an alarm with.
inline constexpr int64_t kMarkNotCritical = 4;       // TX; a re-run without a free target
inline constexpr int64_t kMarkCritical = 5;          // the same, critical
inline constexpr int64_t kMarkFreeTarget = 6;        // a re-run, per target not in alarm
inline constexpr int64_t kMarkFreeTargetCritical = 7;  // the same, critical

[[nodiscard]] bool HasPendingChange(const quarn::WorkflowNode& node);

// The node the trigger names: its sensor number, its sensor type byte for byte, and a
// pending change.
[[nodiscard]] bool MatchesTrigger(const quarn::WorkflowNode& node,
                                  const repo::QuarnAssetTrigger& trigger);

// The next severity while the next state is present and true, else the current one.
[[nodiscard]] const std::optional<std::string>& EffectiveSeverity(const quarn::WorkflowNode& node);

[[nodiscard]] bool IsCritical(const std::optional<std::string>& severity);

// The mark of `critical` or else `notCritical`, by IsCritical(severity).
[[nodiscard]] inline int64_t MarkFor(const std::optional<std::string>& severity,
                                     int64_t notCritical, int64_t critical) {
  return IsCritical(severity) ? critical : notCritical;
}

// The node's first alarm gets `messageId` and the message type "SYSTEM"; a node without
// alarms is left as it is.
void Mark(quarn::WorkflowNode& node, int64_t messageId);

// No alarm left (an empty list, posted as []), the next state present and false, no next
// severity.
void Clear(quarn::WorkflowNode& node);

}  // namespace vellord
