// The private broker takes its own account, refuses a wrong password, and is gone once killed.

#include "tests/support/own_mqtt_broker.h"

#include <chrono>

#include <gtest/gtest.h>
#include <mqtt/async_client.h>

namespace test_support {
namespace {

using namespace std::chrono_literals;

// Whether a client with `password` gets connected to `server`.
bool connects(const MqttServer& server, const std::string& password) {
  mqtt::async_client client(server.Uri(), MqttClientId());
  const auto options = mqtt::connect_options_builder()
                           .user_name(server.user)
                           .password(password)
                           .connect_timeout(5s)
                           .finalize();
  try {
    client.connect(options)->wait();
    client.disconnect()->wait();
    return true;
  } catch (const mqtt::exception&) {
    return false;
  }
}

TEST(OwnMqttBroker, TakesItsAccountOnlyWhileItRuns) {
  OwnMqttBroker broker;
  ASSERT_TRUE(broker.Start()) << "mosquitto (scripts/setup installs it) did not start";
  EXPECT_TRUE(broker.Running());
  EXPECT_TRUE(connects(broker.Server(), broker.Server().password));
  EXPECT_FALSE(connects(broker.Server(), "wrong-" + broker.Server().password));
  broker.Kill();
  EXPECT_FALSE(broker.Running());
  EXPECT_FALSE(connects(broker.Server(), broker.Server().password));
  ASSERT_TRUE(broker.Start());  // the same port and account again
  EXPECT_TRUE(connects(broker.Server(), broker.Server().password));
}

}  // namespace
}  // namespace test_support
