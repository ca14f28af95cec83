#pragma once

// Publishing a workflow on the exchange "quarn" with a routing key, so that one of the
// alarm-logic queues (vellord's own included) handles it next.
//
//   auto forward = CreateAMQService(*connection);
//   if (auto s = forward->Notify("alarm.logic.lda", workflow); !s) ...
//       // "could not send message: send channel not setup" while the broker is away
//
// A publish succeeds once the broker has confirmed it (persistent, so it outlives a broker
// restart); NotifyAll publishes several and waits for their confirms together. Nothing is
// retried and nothing waits for a reconnection. Thread-safe: Notify may be called from any
// number of threads at once, as the connection's Send may.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "vellord/mq/connection.h"
#include "vellord/quarn/workflow.h"

namespace vellord::quarn {

// One workflow to publish with its routing key.
struct Notification {
  std::string routingKey;
  const Workflow* workflow;  // outlives the call
};

class INotificationService {
 public:
  virtual ~INotificationService() = default;
  [[nodiscard]] virtual base::Status Notify(const std::string& routingKey,
                                            const Workflow& workflow) = 0;
  // Notify of each, in order; each one's outcome. This one publishes one after the other and
  // stops at the first failure, which the ones not tried fail with too.
  [[nodiscard]] virtual std::vector<base::Status> NotifyAll(
      std::span<const Notification> notifications);
};

// What Notify publishes with: exchange, routing key and body, as mq::Connection::Send.
using SendMessage = std::function<base::Status(const std::string& exchange,
                                               const std::string& routingKey,
                                               const std::string& body)>;
// What NotifyAll publishes with, as mq::Connection::SendAll.
using SendMessages = std::function<std::vector<base::Status>(std::span<const mq::Outgoing>)>;

class AMQNotificationService final : public INotificationService {
 public:
  // Without `sendAll`, NotifyAll sends one after the other through `send`.
  explicit AMQNotificationService(SendMessage send, SendMessages sendAll = {})
      : send_(std::move(send)), sendAll_(std::move(sendAll)) {}
  [[nodiscard]] base::Status Notify(const std::string& routingKey,
                                    const Workflow& workflow) override;
  // Publishes them all at once and waits for the confirms together.
  [[nodiscard]] std::vector<base::Status> NotifyAll(
      std::span<const Notification> notifications) override;

 private:
  const SendMessage send_;
  const SendMessages sendAll_;
};

// A service that publishes through `connection`, which must outlive it.
[[nodiscard]] std::unique_ptr<AMQNotificationService> CreateAMQService(mq::Connection& connection);

}  // namespace vellord::quarn
