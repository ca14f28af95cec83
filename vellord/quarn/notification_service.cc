#include "vellord/quarn/notification_service.h"

#include "base/log.h"

namespace vellord::quarn {
namespace {

constexpr const char* kExchange = "quarn";

const base::log::Logger& amq() {
  static const base::log::Logger logger = base::log::Module("amq");
  return logger;
}

}  // namespace

base::Status AMQNotificationService::Notify(const std::string& routingKey,
                                            const Workflow& workflow) {
  // The writer cannot fail: every text it meets is written, bad UTF-8 as U+FFFD.
  const std::string body = WriteWorkflow(workflow);
  amq().Debug("Send message with routing key [{}]", routingKey);
  if (auto sent = send_(kExchange, routingKey, body); !sent) {
    return base::Fail("could not send message", sent.error());
  }
  return base::Ok();
}

std::vector<base::Status> INotificationService::NotifyAll(
    std::span<const Notification> notifications) {
  std::vector<base::Status> out;
  out.reserve(notifications.size());
  for (const Notification& n : notifications) {
    if (!out.empty() && !out.back()) {
      out.push_back(out.back());
    } else {
      out.push_back(Notify(n.routingKey, *n.workflow));
    }
  }
  return out;
}

std::vector<base::Status> AMQNotificationService::NotifyAll(
    std::span<const Notification> notifications) {
  if (!sendAll_) return INotificationService::NotifyAll(notifications);
  std::vector<mq::Outgoing> messages;
  messages.reserve(notifications.size());
  for (const Notification& n : notifications) {
    amq().Debug("Send message with routing key [{}]", n.routingKey);
    messages.push_back({kExchange, n.routingKey, WriteWorkflow(*n.workflow)});
  }
  std::vector<base::Status> out = sendAll_(messages);
  for (base::Status& s : out) {
    if (!s) s = base::Fail("could not send message", s.error());
  }
  return out;
}

std::unique_ptr<AMQNotificationService> CreateAMQService(mq::Connection& connection) {
  return std::make_unique<AMQNotificationService>(
      [&connection](const std::string& exchange, const std::string& key, const std::string& body) {
        return connection.Send(exchange, key, body);
      },
      [&connection](std::span<const mq::Outgoing> messages) {
        return connection.SendAll(messages);
      });
}

}  // namespace vellord::quarn
