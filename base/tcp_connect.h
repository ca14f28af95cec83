#pragma once

// One TCP connect bounded by a time-out, for the clients that own their socket (the job
// server's transport, the tools' telnet and SSH dialers).

#include <sys/socket.h>

#include <chrono>

namespace base {

// A socket connected to `address` within `timeout`: blocking and close-on-exec once
// connected. On failure -1, with errno set (ETIMEDOUT when the time ran out) and nothing left
// open. Thread-safe.
[[nodiscard]] int ConnectTcp(const sockaddr* address, socklen_t length,
                             std::chrono::milliseconds timeout);

}  // namespace base
