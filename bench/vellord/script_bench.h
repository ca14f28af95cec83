#pragma once

#include "bench/vellord/rounds.h"

namespace vellord_bench {

// One Execute of the script engine per message: an empty script and the reference script,
// against the same reference script on the bare interpreter with the workflow as plain maps.
void RegisterScriptBenchmarks();
extern const Ratio kScriptRatios[2];

// The reference alarm-logic script of these benchmarks (the device-alarm bench stores it).
extern const char* const kReferenceScript;
// The workflow they run on: 5 nodes of 3 alarms, as JSON (WorkflowText(5)).
[[nodiscard]] const char* ReferenceWorkflow();

}  // namespace vellord_bench
