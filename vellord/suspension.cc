/*
 * Builds the single-node workflow stored for a held node, and counts how many stored held nodes
 * match a node's pending change, reading the waiting room through repo.
 */
#include "vellord/suspension.h"

#include <utility>

#include "vellord/repo/waiting_room.h"

namespace vellord {

const base::log::Logger& RxLog() {
  static const base::log::Logger logger = base::log::Module("aal-rx");
  return logger;
}

quarn::Workflow HeldWorkflow(const quarn::Workflow& workflow,
                             std::shared_ptr<quarn::WorkflowNode> node) {
  quarn::Workflow held;
  held.TriggeredOn = workflow.TriggeredOn;
  held.Device = workflow.Device;
  held.Nodes = quarn::WorkflowNodes{std::move(node)};
  held.Suppression =
      std::make_shared<quarn::WorkflowSuppression>(quarn::WorkflowSuppression{-1, true});
  return held;
}

base::Result<int> HeldMatches(const quarn::WorkflowNode& node) {
  auto rows = repo::GetLatestWaitingRoomFor(node.Id);
  if (!rows) return base::Fail("failed retrieve node waiting", rows.error());
  int matches = 0;
  for (const repo::QuarnAlarmWaitingRoom& row : *rows) {
    if (!row.AlarmData) continue;
    auto stored = quarn::ReadWorkflow(*row.AlarmData);
    if (!stored || !stored->Nodes) continue;
    for (const auto& held : *stored->Nodes) {
      // A stored node counts only when its id equals the row's NodeId and node.AlarmMatch accepts
      // it, so other nodes kept in the same workflow never add to the total.
      matches += held->Id == row.NodeId && node.AlarmMatch(*held) ? 1 : 0;
    }
  }
  return matches;
}

}  // namespace vellord
