#pragma once

// Where an HTTP server of ours listens, as Go programs write listen addresses:
// "host:port", ":port" (every interface: IPv6 and IPv4 where the host has both, else IPv4)
// and "[v6]:port". Port 0 or an empty port picks a free port. A host name listens on its
// first IPv4 address, or on its first address when it has none.
//
//   httplib::Server server;
//   auto port = base::BindServer(server, ":10080");   // "listen tcp :10080: address already in use"
//   if (port) server.listen_after_bind();
//
// Error texts follow Go's net package ("listen tcp: address x: missing port in address").
// All functions are thread-safe; BindServer changes only the server it is given.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace httplib {
class Server;
}

namespace base {

struct ListenAddress {
  std::string host;  // empty: every interface
  int port = 0;

  bool operator==(const ListenAddress&) const = default;
};

// Splits "host:port" as Go's net.SplitHostPort does, with the same complaints.
[[nodiscard]] Result<ListenAddress> ParseListenAddress(std::string_view address);

// The numeric hosts to bind, in the order to try them: "::" then "0.0.0.0" for every
// interface ("0.0.0.0" alone on a host without IPv6), else the one address of the host.
[[nodiscard]] Result<std::vector<std::string>> ListenHosts(const ListenAddress& address);

// The socket options of our listeners: SO_REUSEADDR only (httplib's default also sets
// SO_REUSEPORT, with which a second server on the same port binds without an error and
// takes part of the requests), and IPv6 wildcards that also take IPv4.
void SetListenOptions(int fd);

// Sets the options above on `server` and binds it on `address`; the port bound (the chosen
// one for port 0). Serve with listen_after_bind().
[[nodiscard]] Result<int> BindServer(httplib::Server& server, std::string_view address);

// An errno value as the tail of an error chain: "address already in use".
[[nodiscard]] std::string ErrnoText(int err);

}  // namespace base
