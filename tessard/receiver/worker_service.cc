/*
 * Turns each message from the hand-off into a stored row and a first job. The topic is parsed, the
 * row is stored with retries, and the job is pushed over a Faktory connection opened for that
 * message. After a successful push, a guarded update moves the row from received to queued. A
 * failure before the push is logged and ends the message.
 */
#include "tessard/receiver/worker_service.h"

#include <chrono>

#include "base/log.h"
#include "faktory/address.h"
#include "faktory/client.h"
#include "tessard/receiver/topic.h"
#include "tessard/worker/common/push_job.h"

namespace tessard::receiver {
namespace {

base::log::Field serialField(std::string_view serial) {
  return base::log::Str("serial", serial);
}

std::string localTime(base::TimePoint t) {
  return base::FormatDisplay(base::InZone(t, base::Zone::Local()));
}

}  // namespace

void WorkerService::Work(int worker, MqttJobs& jobs) {
  const auto log =
      base::log::Module("mqtt-worker").With({base::log::Str("worker", std::to_string(worker))});
  log.Debug("Starting worker for {}", worker);
  while (auto message = jobs.Receive()) handle(worker, log, *message);
}

base::Result<std::string> WorkerService::handleReceived(const base::log::Logger& log,
                                                        std::string_view serial,
                                                        std::string_view deviceType,
                                                        std::string_view topic,
                                                        std::string_view messageType,
                                                        std::string_view payload) {
  base::Error last("no attempt");
  // Attempt i sleeps i seconds after it fails, including the last attempt. Six failures wait 0, 1,
  // 2, 3, 4 and 5 s, 15 s in all, before the last error is returned.
  for (int i = 0; i < kStoreAttempts; ++i) {
    auto id = messageService_.Received(serial, deviceType, topic, messageType, payload);
    // A stored id or an unstorable row returns at once, with no retry record and no sleep.
    if (id || id.error().Is(db::ErrorUnstorable)) return id;  // no try can store it
    last = id.error();
    log.Error({serialField(serial)}, "Failed to store message, retry {}", i);
    clock_.Sleep(std::chrono::seconds(i));
  }
  return base::Fail(last);
}

void WorkerService::handle(int index, const base::log::Logger& log, const MqttMessage& message) {
  const std::string& topic = message.Message().get_topic();
  const auto parts = ParseUplinkTopic(topic);
  // A topic of fewer than four elements, such as "iot/up/sensor", gives no serial, so the message
  // is dropped before anything is stored.
  if (!parts) {
    log.Error("Topic did not contain all the information. [{}]", topic);
    return;
  }
  const std::string& serial = parts->serial;
  log.Info({serialField(serial)}, "{} - Received on {} from {}", index,
           localTime(message.Meta().GetTime()), topic);
  const std::string payload = message.Message().get_payload_str();
  if (payload.empty()) {
    log.Warn({serialField(serial)}, "Empty payload body found.");
    return;
  }
  auto id = handleReceived(log, serial, parts->deviceType, topic, parts->messageType, payload);
  // Both this branch and the next end the message with no job pushed.
  if (!id && id.error().Is(db::ErrorUnstorable)) {
    log.Error({serialField(serial)}, "Refusing message from serial {}: {}", serial,
              db::UnstorableReason(id.error()));
    return;
  }
  if (!id) {
    log.Error({serialField(serial)}, "Failed to store message after retries. {}", id.error());
    return;
  }
  // The address is read from the environment and a new connection is dialed for every message.
  // Either failure leaves the stored row in state received.
  auto address = faktory::AddressFromEnvironment();
  if (!address) {
    log.Error({serialField(serial)}, "Failed to connect to Faktory. {}", address.error());
    return;
  }
  auto connection = faktory::Client::dial({.address = *address});
  if (!connection) {
    log.Error({serialField(serial)}, "Failed to connect to Faktory. {}", connection.error());
    return;
  }
  // The job type depends on the payload and the message type. These two debug records use a plain
  // Logger, so they carry none of this worker's fields.
  const std::string_view job = worker::firstJobType(payload, parts->messageType);
  if (job == worker::kDecryptJob) {
    base::log::Logger().Debug("Encrypted payload found for message type {}", parts->messageType);
  } else {
    base::log::Logger().Debug("JSON payload found for message type {}", parts->messageType);
  }
  // The update's result is not checked. A failed push skips the update and leaves the row
  // received.
  if (worker::pushJob(**connection, job, *id, serial, parts->deviceType, kJobRetries)) {
    // Only while still in state 2: the worker process may have moved the row on already.
    (void)messageService_.ChangeStateFrom(*id, dbo::MessageStateReceived,
                                          dbo::MessageStateQueued);
  }
  (*connection)->close();
}

}  // namespace tessard::receiver
