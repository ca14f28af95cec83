#include "tests/support/mqtt_publisher.h"

namespace test_support {

MqttPublisher::MqttPublisher(const MqttServer& server) : client_(server.Uri(), MqttClientId()) {
  client_.connect(mqtt::connect_options_builder()
                      .user_name(server.user)
                      .password(server.password)
                      .finalize())
      ->wait();
}

MqttPublisher::~MqttPublisher() {
  try {
    if (client_.is_connected()) client_.disconnect()->wait();
  } catch (const mqtt::exception&) {
    // The broker may be gone already; nothing is left to tell it.
  }
}

void MqttPublisher::Publish(const std::string& topic, const std::string& payload) {
  client_.publish(topic, payload, 1, false)->wait();
}

}  // namespace test_support
