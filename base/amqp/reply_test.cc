#include "base/amqp/reply.h"

#include <gtest/gtest.h>

namespace base::amqp {
namespace {

amqp_bytes_t bytes(const char* s) { return amqp_cstring_bytes(s); }

TEST(CheckReply, NamesEachKindOfFailure) {
  amqp_rpc_reply_t normal{};
  normal.reply_type = AMQP_RESPONSE_NORMAL;
  EXPECT_FALSE(CheckReply(normal));

  amqp_rpc_reply_t none{};
  none.reply_type = AMQP_RESPONSE_NONE;
  EXPECT_EQ(CheckReply(none)->failure, ReplyFailure::kNoReply);

  amqp_rpc_reply_t library{};
  library.reply_type = AMQP_RESPONSE_LIBRARY_EXCEPTION;
  library.library_error = AMQP_STATUS_TIMEOUT;
  EXPECT_EQ(CheckReply(library)->text, amqp_error_string2(AMQP_STATUS_TIMEOUT));

  amqp_channel_close_t channel{};
  channel.reply_code = 404;
  channel.reply_text = bytes("NOT_FOUND - no queue 'x' in vhost '/'");
  amqp_rpc_reply_t closed{};
  closed.reply_type = AMQP_RESPONSE_SERVER_EXCEPTION;
  closed.reply.id = AMQP_CHANNEL_CLOSE_METHOD;
  closed.reply.decoded = &channel;
  auto e = CheckReply(closed);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->failure, ReplyFailure::kChannelClosed);
  EXPECT_EQ(e->text, "server closed the channel: 404 NOT_FOUND - no queue 'x' in vhost '/'");

  amqp_connection_close_t connection{};
  connection.reply_code = 320;
  connection.reply_text = bytes("CONNECTION_FORCED - broker forced connection closure");
  closed.reply.id = AMQP_CONNECTION_CLOSE_METHOD;
  closed.reply.decoded = &connection;
  EXPECT_EQ(CheckReply(closed)->text,
            "server closed the connection: 320 CONNECTION_FORCED - broker forced connection "
            "closure");
}

}  // namespace
}  // namespace base::amqp
