#pragma once

// What the two rules that park nodes in the waiting room (asset to asset, lock delay) share:
// the workflow a held node is stored in, and whether a node's pending change is held already.
// Thread-safe, as the waiting room is.

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "base/log.h"
#include "vellord/quarn/workflow.h"

namespace vellord {

// The logger of the asset rule's RX side ("aal-rx"), whose module the lock-delay rule's
// records carry too.
[[nodiscard]] const base::log::Logger& RxLog();

// The workflow that holds `node` in the waiting room: the same trigger time and device, a new
// suppression marked suppressed (its id -1 until the row is stored), and this node alone (the
// same shared node).
[[nodiscard]] quarn::Workflow HeldWorkflow(const quarn::Workflow& workflow,
                                           std::shared_ptr<quarn::WorkflowNode> node);

// How many nodes of the node's newest waiting row are that row's node with the same pending
// change (AlarmMatch); 0 without a waiting row. A stored workflow that does not read holds
// no node. Fails with "failed retrieve node waiting: <cause>".
[[nodiscard]] base::Result<int> HeldMatches(const quarn::WorkflowNode& node);

}  // namespace vellord
