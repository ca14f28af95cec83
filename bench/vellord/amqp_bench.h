#pragma once

#include "bench/vellord/rounds.h"

namespace vellord_bench {

// The connection manager on the test broker: Send from one and from four threads, and the
// consume, handle and acknowledge loop against the same loop written straight on rabbitmq-c.
// Needs the test servers (TEST_AMQP_URL); false with a message when the broker is not there.
bool RegisterAmqpBenchmarks();
void TearDownAmqpBenchmarks();
extern const Ratio kAmqpRatios[2];

}  // namespace vellord_bench
