#pragma once

// What a consumer's handler is given: one delivery, copied out of the AMQP client's buffers,
// and the channel it came on, to acknowledge it there.

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"

namespace vellord::mq {

struct Delivery {
  std::string body;
  uint64_t deliveryTag = 0;
  std::string routingKey;
  std::string exchange;
  bool redelivered = false;
  std::string contentType;  // empty when the message has none
};

// The channel of one consumer, as its handler sees it. Ack and Nack concern one message (the
// tag's alone, never "multiple"). On a channel that has closed, or one of an earlier
// connection, they fail without sending anything. Never throw; safe from any thread.
class IAmqpChannel {
 public:
  virtual ~IAmqpChannel() = default;
  [[nodiscard]] virtual base::Status Ack(uint64_t deliveryTag) = 0;
  [[nodiscard]] virtual base::Status Nack(uint64_t deliveryTag, bool requeue) = 0;
  // How a failed message goes back to its queue: a Nack with requeue once the pause it has
  // earned is over (mq/hand_back.h), never dropped. Returns at once, so the worker goes on
  // with the next delivery meanwhile.
  virtual void HandBack(const Delivery& delivery) = 0;
};

// Handles one delivery and acknowledges it on `channel` (or not). The connection manager
// never acknowledges for it and ignores what it returns.
using MessageHandler = std::function<base::Status(IAmqpChannel& channel, const Delivery&)>;

}  // namespace vellord::mq
