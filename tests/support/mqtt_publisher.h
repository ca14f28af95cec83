#pragma once

// MqttPublisher: a device as tests play it, a Paho client logged in with a broker's test
// account, publishing uplinks with QoS 1. Publish returns once the broker acknowledged the
// message; the client disconnects when the object goes. One thread uses it.
//
//   test_support::MqttPublisher device(broker.Server());
//   device.Publish("iot/up/sensor/12345", R"({"t":1})");

#include <string>

#include <mqtt/async_client.h>

#include "tests/support/servers.h"

namespace test_support {

class MqttPublisher {
 public:
  // Connects at once, with a fresh client id (MqttClientId); Paho throws when it cannot.
  explicit MqttPublisher(const MqttServer& server);
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  void Publish(const std::string& topic, const std::string& payload);

 private:
  mqtt::async_client client_;
};

}  // namespace test_support
