#pragma once

// OneShotMqttClient: one MQTT connection for one publish, as the OTA announcements need
// (the test harness at start-up, the announcement jobs of mode "worker"): connect, publish,
// disconnect, and the client gone with the object, so that no reconnect loop outlives it.
//
//   common::OneShotMqttClient client(options);
//   auto connected = client.connect(5s);            // false: the wait ran out
//   if (!connected) return base::Fail(connected.error());
//   auto sent = client.publish(topic, payload, 1, true, 5s);
//   client.disconnect();
//
// Each wait ends in one of three ways: done (true), done with an error (the client's text,
// "MQTT error [-1]: TCP/TLS connect failure"), or the wait ran out (false). A publish after a
// connect whose wait ran out fails at once: the client is not connected yet (Paho's code -3).
//
// The settings: broker "tcp://<Broker>:<Port>", the account, an empty client id with a clean
// session and no persistence, keep-alive 30 s, connect time-out 30 s, automatic reconnect at
// most 10 minutes apart, and no retry of the first connect. Paho has no separate ping or TCP
// dial time-out: the connect time-out covers the dial.
//
// One thread uses one object; separate objects share nothing.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tessard/receiver/mqtt_server.h"

namespace mqtt {
class async_client;
}

namespace tessard::common {

// What a disconnect gives the client to finish its work.
inline constexpr std::chrono::milliseconds kDisconnectGrace{100};

class OneShotMqttClient {
 public:
  // Only Broker, Port, Username and Password of `options` are used.
  explicit OneShotMqttClient(const receiver::MqttServerOptions& options);
  OneShotMqttClient(const OneShotMqttClient&) = delete;
  OneShotMqttClient& operator=(const OneShotMqttClient&) = delete;
  ~OneShotMqttClient();

  [[nodiscard]] base::Result<bool> connect(std::chrono::milliseconds wait);
  [[nodiscard]] base::Result<bool> publish(std::string_view topic, std::string_view payload,
                                           int qos, bool retained, std::chrono::milliseconds wait);
  // Gives the client kDisconnectGrace; never fails.
  void disconnect();

 private:
  const receiver::MqttServerOptions& options_;
  std::unique_ptr<mqtt::async_client> client_;
};

// The downlink topic of a device's OTA announcement: "iot/down/<euid>/ota".
[[nodiscard]] std::string otaTopic(std::string_view euid);

// Whether `euid` can stand as one topic level: not empty, and no "/", "+", "#" or NUL, which
// would publish elsewhere or make the broker drop the connection.
[[nodiscard]] bool isTopicLevel(std::string_view euid);

}  // namespace tessard::common
