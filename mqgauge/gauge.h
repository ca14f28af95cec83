#pragma once

// The message count of one queue: a passive declare, which never creates the queue.

#include <cstdint>

#include "base/error.h"
#include "mqgauge/command_line.h"

namespace mqgauge {

// Connects with the options' host, port, account and protocol ("amqp", or "amqps" with the
// broker's certificate and host name verified against the system's roots) on the vhost "/",
// and gives the message count of the queue. Errors are the program's fatal texts:
// "connection.open: ...", "channel.open: ...", "Failed to declare queue: ...". No URL is
// built, and no text holds the password.
[[nodiscard]] base::Result<uint32_t> ReadMessageCount(const CommandLine& options);

// The options of `argv`, the usage and status 2 when they do not parse. The password's value
// in `argv` is then overwritten with "x"s, so that the process list does not show it.
[[nodiscard]] CommandLine ParseOptions(int argc, char** argv);

// The program: options, the count on standard output without a line end, status 0; any
// failure, a count that cannot be written included, is one fatal line on standard error and
// status 1. Never returns.
[[noreturn]] void runMqgauge(int argc, char** argv);

}  // namespace mqgauge
