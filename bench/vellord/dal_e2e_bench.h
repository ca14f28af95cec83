#pragma once

#include "bench/vellord/rounds.h"

namespace vellord_bench {

// E2E/dal: the device alarm queue from the broker to the platform (needs MariaDB and the
// broker: scripts/test-servers run build/bench/vellord_bench --benchmark_filter=E2E/dal).
// False, with the reason on standard error, when a server is not there.
[[nodiscard]] bool RegisterDalE2eBenchmarks();
void TearDownDalE2eBenchmarks();
extern const Ratio kDalE2eRatios[2];

}  // namespace vellord_bench
