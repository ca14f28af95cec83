#pragma once

// Serves a metrics registry's text exposition at "/metrics" over plain HTTP, from a
// background thread; every other path answers 404.
//
//   auto server = base::MetricsServer::Start(":2112");
//   if (!server) { /* the caller decides whether to say so */ }
//
// Addresses are written as Go programs write them: ":2112" (every interface, IPv6 and
// IPv4 where the host has both), "127.0.0.1:2113", "[::1]:2113", "localhost:0" (port 0
// picks a free port; see Port()). A host name listens on its first IPv4 address, or on
// its first address when it has none.
//
// Lifetime: the registry must outlive the server. Destroying the server stops listening,
// lets exchanges in progress finish and joins the thread.
// Thread-safety: Port() may be called from any thread; the registry is rendered on the
// server's threads (MetricsRegistry::Render is thread-safe).

#include <atomic>
#include <memory>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/metrics.h"

namespace httplib {
class Server;
}

namespace base {

class MetricsServer {
 public:
  // Listens on `address` and serves `registry`. Fails when the address is malformed, its
  // host cannot be resolved, or it cannot be listened on (for example a port in use).
  [[nodiscard]] static Result<std::unique_ptr<MetricsServer>> Start(
      std::string_view address, const MetricsRegistry& registry = DefaultRegistry());

  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;
  ~MetricsServer();

  // The port listened on; the chosen one when the address asked for port 0.
  [[nodiscard]] int Port() const { return port_; }

 private:
  MetricsServer(std::unique_ptr<httplib::Server> server, int port);

  std::unique_ptr<httplib::Server> server_;
  const int port_;
  std::atomic<bool> finished_{false};  // set by the thread when it stops serving
  std::thread thread_;
};

}  // namespace base
