#pragma once

// The start of quarn-ticketd, in this order: the command line, the answer to -version, the
// settings, logging, then either the migration road (-migrate) or the daemon: the database,
// the sync cursor, the two HTTP service pools and their clients, the handlers of the ticket
// mode, the metrics endpoint on port 2112, and the main loop for ever.
//
// Ends of the process: 0 after -version or a migration, 1 after a migration whose tables
// failed, 2 for a bad command line, a database that cannot be reached, or a migration that
// could not reach or make its database (the reason as a plain line on standard error). A bad
// setting never ends it. No signal is handled: SIGTERM and SIGINT end it by their default
// action, and SIGPIPE is ignored, so a peer that drops a socket cannot kill it.
//
// Main thread only.

#include "base/parse.h"

namespace quarn_ticketd {

// The port of the metrics endpoint, on every interface.
inline constexpr int kMetricsPort = 2112;

// The check period the loop runs with: at least one second, with a warning
// "Check period <d> is below one second, using 1s" (module "main") when raised.
[[nodiscard]] base::Duration loopCheckPeriod(base::Duration flag);
// The workers of the event-log pass: at least 1, with a warning
// "APP_LOG_WORKER_COUNT <n> is below 1, using 1" (module "main") when raised.
[[nodiscard]] int logWorkerCount(int configured);

// The whole start; returns the exit status for the roads that end and never returns once the
// main loop runs.
[[nodiscard]] int runTicketd(int argc, char** argv);

}  // namespace quarn_ticketd
