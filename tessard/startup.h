#pragma once

// The start of tessard, in this order: the command line, the answer to -version (before any
// setting is read), the libraries' process-wide set-up, the settings and logging, then
// either the migration road (-migrate, which ends) or: the database handle, the platform
// pool, the store, the metrics endpoint (-metric-listen), and the road of -mode for ever.
//
// Ends of the process: 0 after -version or a migration; 1 after a migration whose table step
// failed, or a fatal record; 2 for a bad command line, a database that cannot be reached, or
// a migration that could not reach or make its database (the reason as a plain line on
// standard error). A bad setting never ends it, nor does a metrics address that cannot be
// listened on. SIGPIPE is ignored, so a peer that drops a socket cannot end it.
//
// Main thread only.

#include <memory>
#include <string_view>

#include "base/metrics_server.h"

namespace tessard {

// The metrics endpoint on `address`, serving the process metrics of the default registry;
// null, after the warning "Could not listen for metrics on <address>. [<cause>]", when the
// address cannot be listened on. Keep the server as long as it should serve.
[[nodiscard]] std::unique_ptr<base::MetricsServer> startMetrics(std::string_view address);

// The whole start; returns the exit status of the roads that end and never returns once a
// mode runs.
[[nodiscard]] int runTessard(int argc, char** argv);

}  // namespace tessard
