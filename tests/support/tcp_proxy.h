#pragma once

// TcpProxy: a loopback TCP forwarder to one server, for tests that must lose that server at
// will and at once: point the program at Port() instead of the server, then
//   Cut()          closes every connection the proxy carries (a network cut, a server crash);
//   Refuse(true)   turns new connections away, each reset as soon as it is accepted (a server
//                  that is down), until Refuse(false);
//   Freeze(true)   stops forwarding bytes either way without closing anything (a frozen
//                  server, missed heartbeats), until Freeze(false), which sends what waited.
// Connections made while refused are never forwarded; Cut() leaves Refuse and Freeze as they
// are.
//
// One thread of its own forwards every connection; all methods may be called from any thread.
// Writes to a side that does not read hold up the other connections too, which tests that
// read what they are sent never meet.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace test_support {

class TcpProxy {
 public:
  // Listens on 127.0.0.1 at a free port and forwards each connection to `host`:`port`
  // (an IPv4 or IPv6 address text or a host name). A connection the server refuses is closed.
  [[nodiscard]] static base::Result<std::unique_ptr<TcpProxy>> Start(std::string host,
                                                                     uint16_t port);
  // Closes every connection and the listener.
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  [[nodiscard]] uint16_t Port() const;

  // Each returns once the proxy acts on it: after Cut() the connections are closed, after
  // Refuse(true) no new connection is forwarded, after Freeze(true) no byte more is.
  void Cut();
  void Refuse(bool refuse);
  void Freeze(bool freeze);

  // The connections carried now.
  [[nodiscard]] int Connections() const;

  // Hands every chunk of bytes that a client sends, before it goes on to the server, to `tap`,
  // with the number of its connection (0, 1, ... in the order the proxy took them on), for tests
  // that count what a client asks of the server. Runs on the proxy's thread, so it must be
  // quick and must not call the proxy; it replaces any earlier tap, and an empty one removes
  // it.
  using Tap = std::function<void(int connection, std::string_view bytes)>;
  void TapToServer(Tap tap);

  class Loop;

 private:
  explicit TcpProxy(std::unique_ptr<Loop> loop);
  std::unique_ptr<Loop> loop_;
};

}  // namespace test_support
