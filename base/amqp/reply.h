#pragma once

// The outcome of a rabbitmq-c RPC reply as an error text, for every AMQP client over
// rabbitmq-c. None of the texts can hold a password: they come from the library and from the
// broker's close frames.

#include <amqp.h>

#include <optional>
#include <string>
#include <string_view>

namespace base::amqp {

// How a reply failed.
enum class ReplyFailure {
  kNoReply,           // no reply at all
  kLibrary,           // a library error: time-out, socket, protocol
  kConnectionClosed,  // the broker closed the connection (a close-ok is then owed)
  kChannelClosed,     // the broker closed the channel (a close-ok is then owed)
  kUnexpected,        // another method than the one asked for
};

struct ReplyError {
  ReplyFailure failure;
  // "no reply from the broker"; amqp_error_string2(code), with " (" strerror(errno) ")" added
  // for socket errors; "server closed the connection: 320 CONNECTION_FORCED - ...";
  // "server closed the channel: 404 NOT_FOUND - no queue 'x' in vhost '/'";
  // "unexpected method 0x... from the broker".
  std::string text;
};

// Nullopt for a normal reply. Reads errno, so call it straight after the call that replied.
[[nodiscard]] std::optional<ReplyError> CheckReply(const amqp_rpc_reply_t& reply);

// The bytes as text.
[[nodiscard]] inline std::string_view Text(amqp_bytes_t b) {
  return {static_cast<const char*>(b.bytes), b.len};
}

}  // namespace base::amqp
