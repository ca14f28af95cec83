#include "vellord/quarn/workflow.h"

#include "base/json/read.h"
#include "base/json/write.h"

namespace vellord::quarn {

bool WorkflowNode::AlarmMatch(const WorkflowNode& other) const {
  if (NextAlarmState.has_value() != other.NextAlarmState.has_value()) return false;
  if (!NextAlarmState) return true;
  if (*NextAlarmState != *other.NextAlarmState) return false;
  if (NextAlarmSeverity.has_value() != other.NextAlarmSeverity.has_value()) return false;
  if (!NextAlarmSeverity) return true;
  return *NextAlarmSeverity == *other.NextAlarmSeverity;
}

base::Result<Workflow> ReadWorkflow(std::string_view text) {
  auto workflow = base::json::Read<Workflow>(text);
  if (!workflow) return base::Fail("invalid workflow", workflow.error());
  return workflow;
}

std::string WriteWorkflow(const Workflow& workflow) { return base::json::Write(workflow); }

}  // namespace vellord::quarn
