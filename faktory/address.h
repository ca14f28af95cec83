#pragma once

// Where the job server is: the URL form `scheme://[user][:password@]host[:port]` that
// operators put into FAKTORY_URL.
//
//   tcp://localhost:7419            plain TCP
//   tcp+tls://jobs.example          TLS, port 7419
//   tcp://:p%40ss@[::1]:7419        password "p@ss", IPv6 host
//
// Only `tcp` and `tcp+tls` are accepted, the port defaults to 7419, IPv6 literals keep
// their brackets, and the password is percent-decoded. Path, query and fragment are
// ignored. Every other form is an error value naming the problem; no error text ever holds
// the password, and connection errors name `HostPort()` only.
//
// All functions are pure and thread-safe (FromEnvironment reads the environment).

#include <string>
#include <string_view>

#include "base/error.h"

namespace faktory {

inline constexpr std::string_view kDefaultUrl = "tcp://localhost:7419";
inline constexpr int kDefaultPort = 7419;

struct Address {
  std::string host{};  // without brackets: "::1", "localhost"
  int port = kDefaultPort;
  bool tls = false;
  std::string username{};  // sent in HELLO, ignored by the server
  std::string password{};  // decoded; empty when none. Never log it.

  // "host:port", with brackets around an IPv6 host: "[::1]:7419". Safe to log.
  [[nodiscard]] std::string HostPort() const;

  friend bool operator==(const Address&, const Address&) = default;
};

[[nodiscard]] base::Result<Address> ParseAddress(std::string_view url);

// FAKTORY_URL, or kDefaultUrl when the variable is unset or empty.
[[nodiscard]] base::Result<Address> AddressFromEnvironment();

}  // namespace faktory
