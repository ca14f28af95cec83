#pragma once

// The broker URL of RABBITMQ_URL: amqp[s]://[user[:password]@]host[:port][/vhost], read as
// rabbitmq-c reads it (user, password and vhost percent-decoded, IPv6 hosts in brackets,
// ports 5672 and 5671 by default, guest/guest when no user is given), with one difference:
// no path, the path "/" and the path "/%2f" all mean the vhost "/". rabbitmq-c alone takes "/"
// for the vhost "", which the broker refuses, and "amqp://quarn:pw@localhost:5672/" is the
// form operators write.
//
// The URL holds the password: no error or record shows it.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellord::mq {

struct AmqpUrl {
  std::string user;
  std::string password;  // never logged
  std::string host;
  uint16_t port = 0;
  std::string vhost;
  bool tls = false;  // amqps: peer and host name verified against the system's CAs

  bool operator==(const AmqpUrl&) const = default;
};

// The error of a URL that does not read, without the URL.
inline const base::Error ErrorInvalidAmqpUrl("invalid AMQP URL");

// `url` read by the rules above, or ErrorInvalidAmqpUrl. Pure and thread-safe.
[[nodiscard]] base::Result<AmqpUrl> ParseAmqpUrl(std::string_view url);

}  // namespace vellord::mq
