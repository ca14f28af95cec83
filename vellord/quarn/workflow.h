#pragma once

// A workflow: the unit of work of vellord. One device, the time its alarm logic was
// triggered, and the device's sensor nodes with their current and pending alarm states. The
// same JSON travels on the alarm-logic queues, in the messages vellord publishes itself, in
// the alarm post to the platform and in the waiting room's stored workflows.
//
// Sharing is part of the contract: nodes, alarms and the suppression are shared objects. The
// workflow's node list, a node's alarm list and the script objects that wrap them hold the same
// objects, so a change made through any holder is seen by all. The device is held by value; a
// holder that needs it beyond the workflow's scope takes an aliasing pointer into a shared
// workflow (SharedDevice below).
//
// Absent and empty are different states: an absent optional value is never zero, false or "",
// and an absent node or alarm list (written null) is not an empty one (written []).
//
// The records are plain values with no locking of their own. A workflow is worked on by one
// task at a time (the queue worker and the script it waits for); whoever hands one to another
// task hands it over.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "vellord/quarn/workflow_time.h"

namespace vellord::quarn {

namespace json = base::json;

// The mark of a workflow that the waiting room publishes again.
struct WorkflowSuppression {
  int64_t Id = 0;  // the waiting-room row the workflow came from
  bool Suppressed = false;

  static constexpr auto kJson = json::Members(json::Member("id", &WorkflowSuppression::Id),
                                              json::Member("suppressed",
                                                           &WorkflowSuppression::Suppressed));
};

// One alarm of a node. Its texts are the platform's; vellord copies them through.
struct WorkflowAlarm {
  std::string State{};
  std::optional<std::string> Severity{};
  WorkflowTime Time{};
  std::string Category{};
  std::optional<int64_t> MessageId{};
  std::optional<std::string> MessageType{};

  static constexpr auto kJson = json::Members(
      json::Member("state", &WorkflowAlarm::State),
      json::Member("severity", &WorkflowAlarm::Severity, json::kOmitEmpty),
      json::Member("time", &WorkflowAlarm::Time),
      json::Member("category", &WorkflowAlarm::Category),
      json::Member("messageId", &WorkflowAlarm::MessageId, json::kOmitEmpty),
      json::Member("messageType", &WorkflowAlarm::MessageType, json::kOmitEmpty));
};

using WorkflowAlarms = std::vector<std::shared_ptr<WorkflowAlarm>>;

// One sensor of the device, with its current and its pending alarm state.
struct WorkflowNode {
  int64_t Id = 0;  // the platform's node id
  std::string Label{};
  bool AlarmState = false;  // in alarm now
  std::optional<std::string> AlarmSeverity{};
  std::optional<bool> NextAlarmState{};  // the pending change
  std::optional<std::string> NextAlarmSeverity{};
  int64_t Number = 0;  // the sensor number on the device
  std::string Type{};
  std::optional<bool> DefaultAlarms{};
  std::optional<WorkflowAlarms> Alarms{};  // never holds a null alarm when read

  // Whether this node and `other` carry the same pending change: the same next alarm state,
  // both absent, or both present and equal with next severities equal byte for byte (both
  // absent counts as equal). Nothing else about the nodes is compared; callers compare the
  // node ids themselves.
  [[nodiscard]] bool AlarmMatch(const WorkflowNode& other) const;

  static constexpr auto kJson = json::Members(
      json::Member("id", &WorkflowNode::Id), json::Member("label", &WorkflowNode::Label),
      json::Member("alarmState", &WorkflowNode::AlarmState),
      json::Member("alarmSeverity", &WorkflowNode::AlarmSeverity, json::kOmitEmpty),
      json::Member("nextAlarmState", &WorkflowNode::NextAlarmState, json::kOmitEmpty),
      json::Member("nextAlarmSeverity", &WorkflowNode::NextAlarmSeverity, json::kOmitEmpty),
      json::Member("number", &WorkflowNode::Number), json::Member("type", &WorkflowNode::Type),
      json::Member("defaultAlarms", &WorkflowNode::DefaultAlarms),
      json::Member("alarms", &WorkflowNode::Alarms, json::kNoNullElements));
};

using WorkflowNodes = std::vector<std::shared_ptr<WorkflowNode>>;

struct WorkflowDevice {
  int64_t Id = 0;  // the platform's device id
  std::string Label{};
  int64_t Type = 0;  // the device type, which selects the alarm-logic script
  std::optional<int64_t> Revision{};  // the revision of the device's alarm logic

  static constexpr auto kJson = json::Members(
      json::Member("id", &WorkflowDevice::Id), json::Member("label", &WorkflowDevice::Label),
      json::Member("type", &WorkflowDevice::Type),
      json::Member("revision", &WorkflowDevice::Revision, json::kOmitEmpty));
};

struct Workflow {
  WorkflowTime TriggeredOn{};
  WorkflowDevice Device{};
  std::optional<WorkflowNodes> Nodes{};  // never holds a null node when read
  std::shared_ptr<WorkflowSuppression> Suppression{};

  static constexpr auto kJson = json::Members(
      json::Member("triggeredOn", &Workflow::TriggeredOn),
      json::Member("device", &Workflow::Device),
      json::Member("nodes", &Workflow::Nodes, json::kNoNullElements),
      json::Member("suppression", &Workflow::Suppression, json::kOmitEmpty));
};

// Reads a workflow from its JSON text: keys in any order, matched exactly or else without
// regard to letter case (a later duplicate wins), unknown keys ignored; a missing or null
// member leaves its field absent or zero, and a top-level null gives an all-zero workflow. A
// value of the wrong type, a null node or alarm, a time that does not read and anything after
// the value fail the whole reading: "invalid workflow: json: Workflow.nodes[0].id: cannot
// unmarshal string into int64".
[[nodiscard]] base::Result<Workflow> ReadWorkflow(std::string_view text);

// The workflow as compact JSON, members in declared order at every level. Text that is not
// valid UTF-8 is written with U+FFFD in place of each bad sequence: nothing a text holds makes
// it fail or throw.
[[nodiscard]] std::string WriteWorkflow(const Workflow& workflow);

// The device of a shared workflow, sharing the workflow's ownership.
[[nodiscard]] inline std::shared_ptr<WorkflowDevice> SharedDevice(
    const std::shared_ptr<Workflow>& workflow) {
  return std::shared_ptr<WorkflowDevice>(workflow, &workflow->Device);
}

}  // namespace vellord::quarn
