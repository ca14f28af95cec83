#pragma once

#include "bench/vellord/rounds.h"

namespace vellord_bench {

// E2E: the asset and lock-delay handlers on the road from the broker to the platform, 5000
// messages a queue, timed from the consumers' set-up to the last alarm post (e2e_bench.cc
// lists the cases). Needs the test MariaDB and RabbitMQ; false with a message when one is not
// there.
bool RegisterE2eBenchmarks();
void TearDownE2eBenchmarks();
// The asset alarm cases' ratios, and all of them.
extern const Ratio kE2eAalRatios[2];
extern const Ratio kE2eRatios[9];

}  // namespace vellord_bench
