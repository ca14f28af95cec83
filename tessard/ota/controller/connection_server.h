#pragma once

// ConnectionServer: cpp-httplib's server with a connection of its own for every device, so that
// slow or stalled clients cost a connection each and never the service.
//
// - Every accepted connection is served on a thread of its own: no fixed set of workers that
//   slow NB-IoT links (or clients that drip their request head) could fill.
// - Beyond `maxConnections` open at once, a new connection is answered 503 and closed at once
//   instead of waiting.
// - A request head must have arrived whole within `headDeadline` of the connection opening
//   (of the previous answer, for a further request on a kept-alive connection); else the client
//   gets 408 and the connection ends. Each single read still waits at most the server's read
//   time-out.
// - An answer is written for as long as the client takes bytes: only a send that makes no
//   progress for `stallLimit` ends the connection.
//
// Threads: the connection threads run the server's handlers; Stop (httplib's stop) and the end
// of Serve shut every open connection down and wait for their threads, so that nothing of the
// server runs once listen_after_bind has returned. Limits are set before serving.

#include <cstddef>
#include <memory>

#include <httplib.h>

#include "tessard/ota/controller/connection_limits.h"

namespace tessard::ota {

class ConnectionServer final : public httplib::Server {
 public:
  explicit ConnectionServer(ConnectionLimits limits = {});
  ~ConnectionServer() override;

  // The connections being served now.
  [[nodiscard]] std::size_t OpenConnections() const;

  // After binding: lets the kernel hold as many connections as it allows while they wait to be
  // accepted. httplib listens with a backlog of 5, so a burst of devices would otherwise have
  // their connection attempts dropped and retried for seconds.
  void WidenBacklog();

  class Connections;

 private:
  bool process_and_close_socket(socket_t sock) override;

  const ConnectionLimits limits_;
  std::shared_ptr<Connections> connections_;
};

}  // namespace tessard::ota
