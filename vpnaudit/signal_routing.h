#pragma once

// SIGINT, SIGTERM, SIGHUP and SIGQUIT of the whole process into a run's signal source.

#include <memory>

namespace vpnaudit {

class SignalSource;

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT no longer end the process: each is offered
// to `source`
// (dropped while its slot is full), and SIGPIPE is ignored, so a dock that drops its socket
// cannot end the audit. Call before any thread starts, once per process; the routing stays
// until the process ends.
void RouteSignals(std::shared_ptr<SignalSource> source);

}  // namespace vpnaudit
