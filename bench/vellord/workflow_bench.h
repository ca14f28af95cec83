#pragma once

#include "bench/vellord/rounds.h"

namespace vellord_bench {

// The read and write of a workflow message against a bare parse and dump of the same bytes.
void RegisterWorkflowBenchmarks();
extern const Ratio kWorkflowRatios[2];

}  // namespace vellord_bench
