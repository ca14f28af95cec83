#pragma once

#include "bench/vellord/rounds.h"

namespace vellord_bench {

// The platform client's alarm post from one and from three threads, against a bare libcurl
// POST loop of the same body, all on a loopback peer that answers at once.
bool RegisterAlarmServiceBenchmarks();
void TearDownAlarmServiceBenchmarks();
extern const Ratio kAlarmServiceRatios[2];

}  // namespace vellord_bench
