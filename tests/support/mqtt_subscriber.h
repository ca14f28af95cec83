#pragma once

// MqttSubscriber: what a device subscribed to a topic receives from the test broker
// (test_support::Mqtt()), retain flag included, for the tests of retained announcements.
//
//   auto now = test_support::RetainedOn("iot/down/E1/ota");     // a new subscriber's view
//   ASSERT_TRUE(now) << now.error().Text();
//
//   test_support::MqttSubscriber live;                            // already listening
//   ASSERT_TRUE(live.Start("iot/down/+/ota"));
//   ... ; live.WaitFor(1);
//
// Each subscriber has a client id of its own (MqttClientId) and a clean session. The broker
// not being there is an error naming it (servers.h), never an empty result. Every method may
// be called from any thread; deliveries are recorded on the client's thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace mqtt {
class async_client;
}

namespace test_support {

struct ReceivedMqtt {
  std::string topic;
  std::string payload;
  bool retained = false;
};

class MqttSubscriber {
 public:
  MqttSubscriber();
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;
  ~MqttSubscriber();

  // Connects and subscribes to `filter` at QoS 1; returns once the broker granted it.
  [[nodiscard]] base::Status Start(const std::string& filter);
  // Everything received so far, in order.
  [[nodiscard]] std::vector<ReceivedMqtt> Messages() const;
  // Waits until `n` messages came; false after `patience`.
  [[nodiscard]] bool WaitFor(std::size_t n,
                             std::chrono::milliseconds patience = std::chrono::seconds(10)) const;
  // Only what was published while this subscriber listened: the broker sends those without
  // the retain flag, and the retained messages of earlier tests (which a new subscription
  // receives first) with it.
  [[nodiscard]] std::vector<ReceivedMqtt> LiveMessages() const;
  [[nodiscard]] bool WaitForLive(std::size_t n, std::chrono::milliseconds patience =
                                                    std::chrono::seconds(10)) const;

 private:
  std::unique_ptr<mqtt::async_client> client_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedMqtt> messages_;
};

// What a new subscriber to `filter` receives within `collect`: the retained messages.
[[nodiscard]] base::Result<std::vector<ReceivedMqtt>> RetainedOn(
    const std::string& filter,
    std::chrono::milliseconds collect = std::chrono::milliseconds(500));

}  // namespace test_support
