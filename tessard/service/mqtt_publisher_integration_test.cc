/*
 * Runs against a test broker. Checks that a generic test case's Init leaves a retained
 * announcement and a check case removes it. Also checks that an invalid euid is only logged, never
 * published, and that an unreachable broker ends the process.
 */
#include "tessard/service/mqtt_publisher.h"

#include <gtest/gtest.h>

#include "tessard/common/mqtt_publish.h"
#include "tessard/common/test_broker_for_test.h"
#include "tessard/service/test_case.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"
#include "tests/support/mqtt_subscriber.h"
#include "tests/support/servers.h"

namespace tessard::service {
namespace {

std::vector<test_support::ReceivedMqtt> retained(const std::string& euid) {
  // A failed lookup is reported as a test failure and then treated as no messages.
  auto seen = test_support::RetainedOn(common::otaTopic(euid));
  EXPECT_TRUE(seen) << seen.error().Text();
  return seen ? *seen : std::vector<test_support::ReceivedMqtt>{};
}

TEST(OtaHarnessAnnouncement, InitLeavesTheAnnouncementRetainedAndTheCheckCaseRemovesIt) {
  const receiver::MqttServerOptions options = common::testing::TestBrokerOptions();
  ASSERT_FALSE(options.Broker.empty());
  const MqttPublisher publisher(options);
  // A unique euid keeps this test's retained topic apart from those of other runs.
  const std::string euid = test_support::UniqueName("E");

  newTestCase("generic", publisher, {.euid = euid, .version = "0.2.1"})->Init();
  auto seen = retained(euid);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].retained);
  EXPECT_EQ(seen[0].payload,
            R"({"path":"/nb-iot/device/v1/ota/1/1","version":"0.2.1","start":123456789})");

  newTestCase("check", publisher, {.euid = euid, .version = "0.2.1"})->Init();
  // The empty retained message clears the announcement, so nothing stays retained.
  EXPECT_TRUE(retained(euid).empty());
}

TEST(OtaHarnessAnnouncement, AEuidThatIsNoTopicLevelIsNeverPublishedTo) {
  const receiver::MqttServerOptions options = common::testing::TestBrokerOptions();
  ASSERT_FALSE(options.Broker.empty());
  test_support::MqttSubscriber live;
  ASSERT_TRUE(live.Start("iot/down/#"));
  test_support::LogCapture log;
  const MqttPublisher publisher(options);
  for (const char* euid : {"", "a/b", "+", "E#1"}) {
    publisher.sendOTAUpdate(euid, DeviceFirmwareUpdate{.Path = "/x"});
    publisher.clearOTAUpdate(euid);
    // Two log lines per euid: one from the send and one from the clear.
    EXPECT_EQ(log.WithMessage(fmt::format("Invalid euid for MQTT topic [{}]", euid)).size(), 2u);
  }
  // A marker published after them is the first live delivery (retained announcements of
  // other tests reach a new subscription before it).
  const std::string marker = test_support::UniqueName("M");
  publisher.clearOTAUpdate(marker);
  // Had any invalid euid been published, its message would arrive before the marker's, and got[0]
  // would not carry the marker's topic.
  ASSERT_TRUE(live.WaitForLive(1));
  const auto got = live.LiveMessages();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].topic, common::otaTopic(marker));
}

TEST(OtaHarnessAnnouncementDeathTest, ABrokerThatIsNotThereEndsTheProcess) {
  receiver::MqttServerOptions options = common::testing::TestBrokerOptions();
  options.Broker = "127.0.0.1";
  // Nothing listens on this loopback port, so the connect fails.
  options.Port = test_support::UnusedLoopbackPort();
  ASSERT_NE(options.Port, 0);
  const MqttPublisher publisher(options);
  EXPECT_EXIT(newTestCase("generic", publisher, {.euid = "E1", .version = "1"})->Init(),
              ::testing::ExitedWithCode(1), "Could not connect to MQTT");
  EXPECT_EXIT(publisher.clearOTAUpdate("E1"), ::testing::ExitedWithCode(1),
              "Could not connect to MQTT");
}

}  // namespace
}  // namespace tessard::service
