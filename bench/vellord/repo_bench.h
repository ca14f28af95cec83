#pragma once

#include "bench/vellord/rounds.h"

namespace vellord_bench {

// The repository's FindNode on the test MariaDB from one and from three threads, against the
// same statement run straight on Connector/C. Needs the test servers (TEST_MYSQL_*); false
// with a message when MariaDB is not there.
bool RegisterRepoBenchmarks();
void TearDownRepoBenchmarks();
extern const Ratio kRepoRatios[2];

}  // namespace vellord_bench
