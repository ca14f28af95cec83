#pragma once

// The AMQP connection manager: one supervised broker connection with a publishing channel and
// one channel, durable queue and worker per consumer.
//
//   auto connection = CreateConnection(config.RabbitMqUrl);
//   connection->AddDurableConsumer("quarn", "quarn/device-alarm-logic", "alarm.logic.dal",
//                                  handle_device_alarm);
//   std::thread([&] { connection->Run(); }).detach();
//   connection->Send("quarn", "alarm.logic.lda", body);   // from any thread
//
// Run() is the supervisor: it sets everything up (connection, channel 1 for publishing,
// channels 2, 3, ... for the consumers in the order they were added, each queue declared
// durable, bound and consumed with manual acknowledgement), watches for failures and sets
// everything up again, waiting as `SupervisorTimings` says. The publishing channel is in
// confirm mode: a Send returns only once the broker has taken the message. Each consumer's worker runs its
// handler on one delivery at a time; the queues run in parallel. A consumer's handler lock
// lives as long as the Connection's consumers, so a worker of a new set-up waits while the
// old set-up's worker of the same queue is still in its handler. The manager never
// acknowledges for a handler and ignores what it returns; a handler's HandBack goes through
// the connection's HandBacks, paused as `HandBackPauses` says, while the worker goes on.
// Each consumer's channel holds at most PumpSettings::prefetch unacknowledged deliveries,
// those waiting for their hand-back included.
//
// Workers and watchers of a set-up own what they use of it and end on their own; nothing
// waits for them. Only losses of the current set-up lead to a new one: a report from an older
// set-up is logged at debug level and dropped, so one loss leads to one new set-up.
//
// AddDurableConsumer is called before Run; afterwards the consumers do not change. Send and
// Shutdown may be called from any thread. The URL, which holds the password, is never logged.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "vellord/mq/delivery.h"
#include "vellord/mq/hand_back.h"
#include "vellord/mq/pump.h"

namespace vellord::mq {

struct SupervisorTimings {
  std::chrono::milliseconds backOff{5000};  // after a failed set-up, a report or a loss
  std::chrono::milliseconds settle{1000};   // after a successful set-up
  std::chrono::milliseconds poll{1000};     // between two looks at the connection
};

class Connection {
 public:
  Connection(std::string url, SupervisorTimings timings, PumpSettings pump,
             HandBackPauses handBack = {});
  // Shuts down (see Shutdown) when Run is not running.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void AddDurableConsumer(std::string exchange, std::string queue, std::string routingKey,
                          MessageHandler handler);

  // The supervisor: returns only after Shutdown, having closed the connection.
  void Run();

  // Publishes `body` as one message, content type "application/json", persistent, and
  // succeeds once the broker has confirmed it (Pump::PublishAll says how it fails; a failed
  // message may still have arrived). Fails at once with "send channel not setup" while no
  // publishing channel is set up; does not wait for a reconnection and does not retry.
  [[nodiscard]] base::Status Send(const std::string& exchange, const std::string& routingKey,
                                  const std::string& body);
  // The same for several messages, whose confirms are waited for together; each one's
  // outcome, in order.
  [[nodiscard]] std::vector<base::Status> SendAll(std::span<const Outgoing> messages);

  // Ends Run at its next wait. For tests and the process's end.
  void Shutdown();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A Connection for `url` with the production timings, no consumers and no connection yet.
[[nodiscard]] std::unique_ptr<Connection> CreateConnection(std::string url);

}  // namespace vellord::mq
