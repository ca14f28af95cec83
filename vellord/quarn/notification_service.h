#pragma once

// Publishing a workflow on the exchange "quarn" with a routing key, so that one of the
// alarm-logic queues (vellord's own included) handles it next.
//
//   auto forward = CreateAMQService(*connection);
//   if (auto s = forward->Notify("alarm.logic.lda", workflow); !s) ...
//       // "could not send message: send channel not setup" while the broker is away
//
// Nothing is retried and nothing waits for a reconnection. Thread-safe: Notify may be called
// from any number of threads at once, as the connection's Send may.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "vellord/mq/connection.h"
#include "vellord/quarn/workflow.h"

namespace vellord::quarn {

class INotificationService {
 public:
  virtual ~INotificationService() = default;
  [[nodiscard]] virtual base::Status Notify(const std::string& routingKey,
                                            const Workflow& workflow) = 0;
};

// What Notify publishes with: exchange, routing key and body, as mq::Connection::Send.
using SendMessage = std::function<base::Status(const std::string& exchange,
                                               const std::string& routingKey,
                                               const std::string& body)>;

class AMQNotificationService final : public INotificationService {
 public:
  explicit AMQNotificationService(SendMessage send) : send_(std::move(send)) {}
  [[nodiscard]] base::Status Notify(const std::string& routingKey,
                                    const Workflow& workflow) override;

 private:
  const SendMessage send_;
};

// A service that publishes through `connection`, which must outlive it.
[[nodiscard]] std::unique_ptr<AMQNotificationService> CreateAMQService(mq::Connection& connection);

}  // namespace vellord::quarn
