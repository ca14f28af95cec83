#pragma once

// The start of vellord, in this order: the command line; the configuration file (read before
// the version answer, so a missing file changes nothing); the answer to -version; logging;
// the lock-delay time-out; the process's preparation before any thread starts (SIGPIPE
// ignored, the MySQL client library, the HTTP client); the broker connection with its
// consumers; the two services; the database wrapper, not initialized until its supervisor's
// first set-up; then the connection's supervisor, the database supervisor and the
// waiting-room poller, each on a thread of its own, for ever.
//
// Ends of the process: 0 after -version, 2 for a command line the flag parser refuses (with
// its usage text). Nothing else ends it: a broker or a database that cannot be reached is
// tried again by its supervisor, and a faulty configuration file gives the defaults. No
// signal is handled (SIGTERM ends it the default way); SIGPIPE is ignored, so a peer that
// drops a socket cannot kill it.
//
// Main thread only.

#include "vellord/handler_context.h"
#include "vellord/mq/connection.h"

namespace vellord {

// The queues, their routing keys and their handlers, on the exchange "quarn", in the order of
// their channels.
void AddConsumers(mq::Connection& connection, const HandlerContext& ctx);

// The whole start; returns only the exit status of -version.
[[nodiscard]] int runVellord(int argc, char** argv);

}  // namespace vellord
