/*
 * Runs OneShotMqttClient against the test broker. A retained publish is seen by a later
 * subscriber, and an empty retained publish removes it. An address with no listener makes connect
 * return the client's error, after which publish also fails.
 */
#include "tessard/common/mqtt_publish.h"

#include <chrono>

#include <gtest/gtest.h>

#include "tessard/common/test_broker_for_test.h"
#include "tests/support/loopback.h"
#include "tests/support/mqtt_subscriber.h"
#include "tests/support/servers.h"

namespace tessard::common {
namespace {

using namespace std::chrono_literals;

TEST(OtaOneShotPublish, ARetainedMessageStaysForANewSubscriberAndAnEmptyOneRemovesIt) {
  const receiver::MqttServerOptions options = common::testing::TestBrokerOptions();
  ASSERT_FALSE(options.Broker.empty());
  const std::string topic = otaTopic(test_support::UniqueName("E"));
  {
    OneShotMqttClient client(options);
    auto connected = client.connect(5s);
    ASSERT_TRUE(connected) << connected.error().Text();
    EXPECT_TRUE(*connected);
    // The payload holds a NUL byte, showing that publish passes the size along with the data
    // instead of stopping at the first zero byte.
    auto sent = client.publish(topic, std::string("a\0b", 3), 1, true, 5s);
    ASSERT_TRUE(sent) << sent.error().Text();
    EXPECT_TRUE(*sent);
    client.disconnect();
  }
  // RetainedOn runs after the client has disconnected and been destroyed, so what it sees can only
  // be the broker's retained copy.
  auto seen = test_support::RetainedOn(topic);
  ASSERT_TRUE(seen) << seen.error().Text();
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].payload, std::string("a\0b", 3));
  EXPECT_TRUE((*seen)[0].retained);

  OneShotMqttClient clear(options);
  ASSERT_TRUE(clear.connect(5s));
  // An empty retained payload is how MQTT clears a topic's retained message, which the empty
  // result below confirms.
  ASSERT_TRUE(clear.publish(topic, "", 1, true, 5s));
  clear.disconnect();
  seen = test_support::RetainedOn(topic);
  ASSERT_TRUE(seen) << seen.error().Text();
  EXPECT_TRUE(seen->empty());
}

TEST(OtaOneShotPublish, ABrokerThatIsNotThereIsTheClientsErrorAndAPublishFailsAtOnce) {
  receiver::MqttServerOptions options = common::testing::TestBrokerOptions();
  options.Broker = "127.0.0.1";
  // The port is expected to have no listener, so the connect itself fails and returns an error
  // instead of false.
  options.Port = test_support::UnusedLoopbackPort();
  ASSERT_NE(options.Port, 0);
  OneShotMqttClient client(options);
  auto connected = client.connect(5s);
  ASSERT_FALSE(connected);
  EXPECT_NE(connected.error().Text().find("MQTT error"), std::string::npos)
      << connected.error().Text();
  // The connect never succeeded, so this publish must fail at once.
  auto sent = client.publish(otaTopic("E1"), "x", 1, true, 5s);
  ASSERT_FALSE(sent);
  // disconnect after the failed connect must not throw, since it swallows the client's errors.
  client.disconnect();
}

}  // namespace
}  // namespace tessard::common
