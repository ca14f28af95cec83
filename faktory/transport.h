#pragma once

// One stream to the job server: TCP, or TLS over TCP for `tcp+tls` addresses.
//
// Dialling tries each address the host name resolves to, each within `dial_timeout`. TLS
// is TLS 1.2 at least, with the certificate verified against the system's roots (plus an
// optional extra CA file, for tests) and checked against the host name; there is no way
// to switch verification off. Every read and write after that waits at most `io_timeout`.
// TCP keep-alive is on, Nagle off.
//
// Errors name "host:port" and never the password. A Transport is used by one thread at a
// time; it closes its socket when destroyed.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "faktory/address.h"

namespace faktory {

struct TransportOptions {
  std::chrono::milliseconds dial_timeout{1000};
  std::chrono::milliseconds io_timeout{5000};
  std::string extra_ca_file{};  // PEM; empty: the system roots only
};

class Transport {
 public:
  [[nodiscard]] static base::Result<std::unique_ptr<Transport>> Dial(
      const Address& address, const TransportOptions& options);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  [[nodiscard]] base::Status WriteAll(std::string_view bytes);
  // Some bytes into `buffer`; an error at end of stream, on a time-out or a failure.
  [[nodiscard]] base::Result<std::size_t> ReadSome(char* buffer, std::size_t size);

  // True when the server closed the stream or sent unasked-for bytes: a server never speaks
  // between replies, so an idle connection that is readable is a dead one.
  [[nodiscard]] bool PeerClosed() const;

  [[nodiscard]] const std::string& HostPort() const { return host_port_; }

 private:
  struct Tls;
  Transport(int fd, std::string host_port);
  base::Status startTls(const Address& address, const TransportOptions& options);
  base::Error failure(std::string_view what) const;

  int fd_ = -1;
  std::string host_port_;
  std::unique_ptr<Tls> tls_;
};

}  // namespace faktory
