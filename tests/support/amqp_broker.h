#pragma once

// RabbitMQ for tests: a connection to the test broker, the exchange "quarn" the programs
// expect to find there, and a fresh queue for each test.
//
//   auto amqp = test_support::AmqpConnection::Open(*test_support::Amqp());
//   ASSERT_TRUE(amqp) << amqp.error().Text();
//   ASSERT_TRUE(test_support::DeclareQuarnExchange(*amqp));
//
// or, with the broker's parameters kept beside the connection:
//
//   auto broker = test_support::QuarnBroker::Open();
//   ASSERT_TRUE(broker) << broker.error().Text();
//   auto queue = broker->BoundQueue("alarm.logic.");   // key "alarm.logic." + its name

#include <amqp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tests/support/servers.h"

namespace test_support {

inline constexpr std::string_view kQuarnExchange = "quarn";

// One AMQP 0-9-1 connection, logged in, with one channel open in confirm mode. Each call
// waits at most 10 s for the broker. When the broker closes the channel (a declare, bind or
// publish it refuses), the call returns the broker's reason and the channel is opened again,
// so the connection stays usable. Movable, not copyable; one thread at a time.
class AmqpConnection {
 public:
  [[nodiscard]] static base::Result<AmqpConnection> Open(const AmqpServer& server);

  AmqpConnection(AmqpConnection&& other) noexcept;
  AmqpConnection& operator=(AmqpConnection&& other) noexcept;
  AmqpConnection(const AmqpConnection&) = delete;
  AmqpConnection& operator=(const AmqpConnection&) = delete;
  ~AmqpConnection();

  // exchange.declare, not auto-deleted.
  [[nodiscard]] base::Status DeclareExchange(std::string_view name, std::string_view type,
                                             bool durable);
  // queue.declare: a shared queue (not exclusive, not auto-deleted, not durable). `passive`
  // only asks whether it exists; the broker refuses a missing one with 404 NOT_FOUND.
  [[nodiscard]] base::Status DeclareQueue(std::string_view name, bool passive = false);
  [[nodiscard]] base::Status DeleteQueue(std::string_view name);
  [[nodiscard]] base::Status BindQueue(std::string_view queue, std::string_view exchange,
                                       std::string_view routing_key);

  // basic.publish (mandatory, persistent), then waits for the broker's confirm: on success
  // the message sits in every queue it was routed to. A message routed to no queue is an
  // error.
  [[nodiscard]] base::Status Publish(std::string_view exchange, std::string_view routing_key,
                                     std::string_view body);

  // What a passive declare tells of a queue: its messages ready for delivery (not those
  // handed to a consumer and not yet acknowledged) and its consumers. An error when there is
  // no such queue.
  struct QueueCounts {
    uint32_t ready = 0;
    uint32_t consumers = 0;
  };
  [[nodiscard]] base::Result<QueueCounts> Counts(std::string_view queue);

  // queue.purge: drops the queue's ready messages; how many there were.
  [[nodiscard]] base::Result<uint32_t> Purge(std::string_view queue);

  // One message as basic.get hands it out, with the properties a publisher set.
  struct Message {
    std::string body;
    std::string routingKey;
    bool redelivered = false;
    std::optional<std::string> contentType;  // absent when the publisher set none
    std::optional<uint8_t> deliveryMode;     // absent when the publisher set none
  };
  // basic.get with automatic ack: the next message, or nullopt when the queue is empty.
  [[nodiscard]] base::Result<std::optional<Message>> GetMessage(std::string_view queue);
  // The same, its body alone.
  [[nodiscard]] base::Result<std::optional<std::string>> Get(std::string_view queue);

  // The rabbitmq-c state, for what this class does not offer (the channel is kChannel).
  [[nodiscard]] amqp_connection_state_t State() const { return state_; }
  static constexpr amqp_channel_t kChannel = 1;

 private:
  explicit AmqpConnection(amqp_connection_state_t state) : state_(state) {}
  base::Status openChannel();
  // The reply to the last synchronous call; on a channel close, reopens the channel.
  base::Status checkReply(std::string_view what, const amqp_rpc_reply_t& reply);
  base::Status waitForConfirm(std::string_view what);
  base::Status channelClosed(const base::Error& error);
  void close();

  amqp_connection_state_t state_ = nullptr;
  bool broken_ = false;     // the connection is gone; only free it
  bool reopening_ = false;  // inside openChannel after a channel close
};

// Declares the exchange "quarn" (topic, durable), as the platform's broker holds it.
[[nodiscard]] base::Status DeclareQuarnExchange(AmqpConnection& connection);

// A queue made for one test on the broker the environment names (named by UniqueName), and
// deleted, with its messages, when this object is destroyed; a failed delete is reported as a
// failure of the running test. Creation and deletion use connections of their own. Movable,
// not copyable.
class AmqpQueue {
 public:
  [[nodiscard]] static base::Result<AmqpQueue> Declare();

  AmqpQueue(AmqpQueue&& other) noexcept;
  AmqpQueue& operator=(AmqpQueue&& other) noexcept;
  AmqpQueue(const AmqpQueue&) = delete;
  AmqpQueue& operator=(const AmqpQueue&) = delete;
  ~AmqpQueue();

  [[nodiscard]] const std::string& Name() const { return name_; }
  [[nodiscard]] const AmqpServer& Server() const { return server_; }

 private:
  AmqpQueue(AmqpServer server, std::string name);
  void remove();

  AmqpServer server_;
  std::string name_;  // empty once moved from
};

// The test broker as a test or benchmark meets it: the parameters the environment names and
// a connection of the test's own, with the exchange "quarn" declared. Movable, not copyable;
// one thread at a time, as AmqpConnection.
struct QuarnBroker {
  // The error says which step failed: the environment, the connection or the declare.
  [[nodiscard]] static base::Result<QuarnBroker> Open();

  // A fresh queue (AmqpQueue::Declare) bound to the exchange "quarn" with the routing key
  // `keyPrefix` + its name, which no other test publishes on.
  [[nodiscard]] base::Result<AmqpQueue> BoundQueue(std::string_view keyPrefix);

  AmqpServer server;
  AmqpConnection admin;
};

}  // namespace test_support
