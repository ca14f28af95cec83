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

std::unique_ptr<AMQNotificationService> CreateAMQService(mq::Connection& connection) {
  return std::make_unique<AMQNotificationService>(
      [&connection](const std::string& exchange, const std::string& key, const std::string& body) {
        return connection.Send(exchange, key, body);
      });
}

}  // namespace vellord::quarn
