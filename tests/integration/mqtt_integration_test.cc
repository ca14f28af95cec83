// Mosquitto as the test harness provides it: a QoS 1 message goes from a publisher to a
// subscriber, and the broker lets in only the test account.

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <mqtt/async_client.h>

#include "tests/support/servers.h"

namespace {

using namespace std::chrono_literals;

mqtt::connect_options options(const test_support::MqttServer& server,
                              const std::string& password) {
  return mqtt::connect_options_builder()
      .mqtt_version(MQTTVERSION_3_1_1)
      .user_name(server.user)
      .password(password)
      .clean_session(true)
      .connect_timeout(10s)
      .finalize();
}

TEST(MqttIntegrationTest, DeliversAQos1MessageToASubscriber) {
  auto server = test_support::Mqtt();
  ASSERT_TRUE(server) << server.error().Text();
  // One client subscribes and publishes: the message still makes the round trip through the
  // broker, and a second Paho client would only add its slow start.
  mqtt::async_client client(server->Uri(), test_support::MqttClientId());
  client.start_consuming();
  client.connect(options(*server, server->password))->wait();

  const std::string topic = "quarn-test/" + test_support::UniqueName("topic");
  client.subscribe(topic, 1)->wait();
  client.publish(topic, R"({"state":"open"})", 1, false)->wait();

  mqtt::const_message_ptr message = client.try_consume_message_for(10s);
  ASSERT_TRUE(message) << "nothing arrived on " << topic;
  EXPECT_EQ(message->get_topic(), topic);
  EXPECT_EQ(message->get_payload_str(), R"({"state":"open"})");
  EXPECT_EQ(message->get_qos(), 1);
  client.disconnect()->wait();
}

TEST(MqttIntegrationTest, RefusesAWrongPassword) {
  auto server = test_support::Mqtt();
  ASSERT_TRUE(server) << server.error().Text();
  mqtt::async_client client(server->Uri(), test_support::MqttClientId());
  try {
    client.connect(options(*server, server->password + "-wrong"))->wait();
    ADD_FAILURE() << "the broker let a wrong password in";
    client.disconnect()->wait();
  } catch (const mqtt::exception& e) {
    // CONNACK 5, "not authorised", is Mosquitto's answer to a failed password check.
    EXPECT_EQ(e.get_return_code(), 5) << e.what();
  }
}

}  // namespace
