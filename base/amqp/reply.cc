#include "base/amqp/reply.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace base::amqp {

std::optional<ReplyError> CheckReply(const amqp_rpc_reply_t& reply) {
  switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      return std::nullopt;
    case AMQP_RESPONSE_NONE:
      return ReplyError{ReplyFailure::kNoReply, "no reply from the broker"};
    case AMQP_RESPONSE_LIBRARY_EXCEPTION: {
      std::string text = amqp_error_string2(reply.library_error);
      // After a connect that failed on its own time errno still reads EINPROGRESS: no cause.
      if (reply.library_error == AMQP_STATUS_SOCKET_ERROR && errno != 0 && errno != EINPROGRESS) {
        text += fmt::format(" ({})", std::strerror(errno));
      }
      return ReplyError{ReplyFailure::kLibrary, std::move(text)};
    }
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      break;
  }
  if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
    const auto& close = *static_cast<const amqp_connection_close_t*>(reply.reply.decoded);
    return ReplyError{ReplyFailure::kConnectionClosed,
                      fmt::format("server closed the connection: {} {}", close.reply_code,
                                  Text(close.reply_text))};
  }
  if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
    const auto& close = *static_cast<const amqp_channel_close_t*>(reply.reply.decoded);
    return ReplyError{ReplyFailure::kChannelClosed,
                      fmt::format("server closed the channel: {} {}", close.reply_code,
                                  Text(close.reply_text))};
  }
  return ReplyError{ReplyFailure::kUnexpected,
                    fmt::format("unexpected method {:#x} from the broker", reply.reply.id)};
}

}  // namespace base::amqp
