#pragma once

// MqttPublisher: the retained OTA announcement of the test harness, one MQTT connection per
// publish (common::OneShotMqttClient), QoS 1 and retained on "iot/down/<euid>/ota".
//
// A failure of the broker ends the process (a test tool: the operator restarts it):
//   "Could not connect to MQTT"                  the connect finished with an error
//   "Failed to sent OTA mqtt message <payload>"  the publish of an announcement did
//   "Failed to clear OTA mqtt message"           the publish of the withdrawal did
// A wait of 5 s that runs out is not a failure. A euid that cannot stand as one topic level
// (empty, or holding "/", "+", "#" or NUL; it may come from a device's request) is never
// published to: the error "Invalid euid for MQTT topic [<euid>]" is logged and the call
// returns.
//
// The options must outlive the publisher. Safe from any thread; every call has its own client.
// The methods are virtual so that tests of the cases can count announcements.

#include <string_view>

#include "tessard/receiver/mqtt_server.h"
#include "tessard/service/ota_service.h"

namespace tessard::service {

class MqttPublisher {
 public:
  // Only Broker, Port, Username and Password are used.
  explicit MqttPublisher(const receiver::MqttServerOptions& options) : options_(options) {}
  virtual ~MqttPublisher() = default;

  virtual void sendOTAUpdate(std::string_view euid, const DeviceFirmwareUpdate& update) const;
  // Publishes the empty retained message that removes the announcement at the broker.
  virtual void clearOTAUpdate(std::string_view euid) const;

 private:
  const receiver::MqttServerOptions& options_;
};

}  // namespace tessard::service
