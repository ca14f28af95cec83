#pragma once

#include <string>

#include "bench/vellord/rounds.h"

namespace vellord_bench {

// The read and write of a workflow message against a bare parse and dump of the same bytes.
void RegisterWorkflowBenchmarks();

// A workflow as the platform sends it, as JSON: `nodes` nodes of type "door" numbered from 1,
// every other one in alarm, each with three alarms, and a suppression.
[[nodiscard]] std::string WorkflowText(int nodes);
extern const Ratio kWorkflowRatios[2];

}  // namespace vellord_bench
