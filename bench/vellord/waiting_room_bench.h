#pragma once

#include "bench/vellord/rounds.h"

namespace vellord_bench {

// The waiting room on the test MariaDB and RabbitMQ: CreateSuspendedAlarm transactions, and
// one poller pass over 1000 due rows against its per-row baseline, one Send plus one
// single-row UPDATE. False with a message when a server is not there.
bool RegisterWaitingRoomBenchmarks();
void TearDownWaitingRoomBenchmarks();
extern const Ratio kWaitingRoomRatios[1];

}  // namespace vellord_bench
