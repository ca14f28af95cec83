#pragma once

// Pump: one broker connection and the one thread that owns it. rabbitmq-c's connection state
// is not thread-safe, so every call on it runs on this thread: other threads queue commands
// (open a channel, declare, bind, consume, publish, ack, nack, close) and wait for their
// result; a publisher waits for the broker's confirm on its own thread, not on the pump's.
// Between commands the thread reads the frames the broker sends, at least once a second,
// which also keeps the heartbeats going; it copies each delivery into its channel's events,
// settles the confirms of publishes, and turns the broker's closes into close notifications
// there (ChannelEvents), never waiting for anyone to take them.
//
// A Pump lives while anyone holds it; its thread holds it too until the connection has
// closed, whoever closed it. Commands on a closed connection, and acks, nacks and publishes on
// a closed channel, fail at once without sending anything ("channel closed", "connection
// closed"), so an old handle can never make the broker close a newer connection.
//
// All public calls are thread-safe.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "vellord/mq/amqp_url.h"
#include "vellord/mq/channel_events.h"

namespace vellord::mq {

struct PumpSettings {
  int heartbeatSeconds = 10;
  std::chrono::milliseconds connectTimeout{10'000};  // TCP connect
  std::chrono::milliseconds rpcTimeout{30'000};      // each declare, bind, consume, close,
                                                     // and the wait for a publish's confirm
  // Deliveries a consumer's channel holds unacknowledged at most (basic.qos), so a queue
  // whose handling stalls cannot pull its backlog into the process; 0 sets no limit.
  uint16_t prefetch = 100;
};

// One message to publish: exchange, routing key and body.
struct Outgoing {
  std::string exchange;
  std::string routingKey;
  std::string body;
};

class Pump {
 public:
  // Dials `url` and logs in on a new pump thread. `generation` names the set-up the
  // connection belongs to. The error is the AMQP client's or the broker's, without the URL.
  [[nodiscard]] static base::Result<std::shared_ptr<Pump>> Dial(const AmqpUrl& url,
                                                                uint64_t generation,
                                                                const PumpSettings& settings = {});
  ~Pump();
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;

  // Opens channel `channel` (1 to 2047); its events tell of its close and its deliveries.
  [[nodiscard]] base::Result<std::shared_ptr<ChannelEvents>> OpenChannel(uint16_t channel);
  // A durable queue, not exclusive, not auto-deleted, no arguments.
  [[nodiscard]] base::Status DeclareQueue(uint16_t channel, const std::string& queue);
  [[nodiscard]] base::Status BindQueue(uint16_t channel, const std::string& queue,
                                       const std::string& exchange, const std::string& key);
  // The settings' prefetch, then consume: manual acknowledgement, not exclusive, the broker's
  // consumer tag.
  [[nodiscard]] base::Status Consume(uint16_t channel, const std::string& queue);
  // Puts `channel` in confirm mode: from now on each publish on it is answered by the broker.
  [[nodiscard]] base::Status ConfirmSelect(uint16_t channel);
  // Publishes each message (content type "application/json", persistent, not mandatory) and
  // gives each one's outcome, in order. On a channel in confirm mode a message succeeds only
  // once the broker has confirmed it; a refusal, the loss of the channel or connection, or no
  // confirm within the RPC time-out fails it ("publish not confirmed"), and such a message may
  // still have arrived. The confirms of all the messages are waited for together.
  [[nodiscard]] std::vector<base::Status> PublishAll(uint16_t channel,
                                                     std::span<const Outgoing> messages);
  [[nodiscard]] base::Status Publish(uint16_t channel, const std::string& exchange,
                                     const std::string& key, const std::string& body);
  [[nodiscard]] base::Status Ack(uint16_t channel, uint64_t deliveryTag);
  [[nodiscard]] base::Status Nack(uint16_t channel, uint64_t deliveryTag, bool requeue);

  // Closes the connection in the orderly way (bounded by the RPC time-out); every channel's
  // notification closes without an error. Returns once the connection is closed.
  void Close();

  [[nodiscard]] bool IsClosed() const;
  [[nodiscard]] uint64_t Generation() const { return generation_; }

  class Thread;

 private:
  Pump(uint64_t generation, PumpSettings settings, std::shared_ptr<Thread> thread);

  const uint64_t generation_;
  const PumpSettings settings_;
  std::shared_ptr<Thread> thread_;
};

}  // namespace vellord::mq
