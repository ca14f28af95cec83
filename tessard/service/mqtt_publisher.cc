/*
 * Publishes and withdraws the retained OTA announcement. Both methods share one helper that checks
 * the euid, connects a fresh client, publishes at QoS 1 with retain set and disconnects.
 */
#include "tessard/service/mqtt_publisher.h"

#include <chrono>
#include <string>

#include "base/json/write.h"
#include "base/log.h"
#include "tessard/common/mqtt_publish.h"

namespace tessard::service {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectWait = 5s;
constexpr auto kSendWait = 5s;

// Connects, publishes `payload` retained at QoS 1 and disconnects; `failedSend` is the
// fatal text of a failed publish.
void publishRetained(const receiver::MqttServerOptions& options, std::string_view euid,
                     const std::string& payload, std::string_view failedSend) {
  const auto log = base::log::Logger();
  // The check comes before any connection, so an invalid euid never reaches the broker.
  if (!common::isTopicLevel(euid)) {
    log.Error("Invalid euid for MQTT topic [{}]", euid);
    return;
  }
  common::OneShotMqttClient client(options);
  if (auto connected = client.connect(kConnectWait); !connected) {
    log.Fatal({base::log::Err(connected.error())}, "Could not connect to MQTT");
  }
  // The arguments 1 and true are the QoS level and the retain flag.
  if (auto sent = client.publish(common::otaTopic(euid), payload, 1, true, kSendWait); !sent) {
    log.Fatal({base::log::Err(sent.error())}, failedSend);
  }
  client.disconnect();
}

}  // namespace

void MqttPublisher::sendOTAUpdate(std::string_view euid, const DeviceFirmwareUpdate& update) const {
  const std::string payload = base::json::Write(update);
  // The payload is also put into the fatal text, so a failed announcement logs what was being
  // sent.
  publishRetained(options_, euid, payload, "Failed to sent OTA mqtt message " + payload);
}

void MqttPublisher::clearOTAUpdate(std::string_view euid) const {
  publishRetained(options_, euid, "", "Failed to clear OTA mqtt message");
}

}  // namespace tessard::service
