/*
 * Runs both announcement workers against a test broker and checks what the broker retains and
 * delivers. The fixture's Run numbers each call jid-1, jid-2 and so on in order, and the log
 * assertions rely on that. One test covers the retain-then-clear round trip, one covers argument
 * and euid failures, and one points the workers at a loopback port with nothing listening.
 */
#include "tessard/worker/mqtt.h"

#include <gtest/gtest.h>

#include "tessard/common/mqtt_publish.h"
#include "tessard/common/test_broker_for_test.h"
#include "tessard/worker/ota_job_fixture_for_test.h"
#include "tests/support/loopback.h"
#include "tests/support/mqtt_subscriber.h"

namespace tessard::worker {
namespace {

using nlohmann::json;

class OtaAnnouncement : public testing::OtaJobFixture {
 protected:
  MqttPublishWorker publisher(receiver::MqttServerOptions options) {
    return {services(), std::move(options)};
  }
  static std::string updateJob(const std::string& euid) {
    // The text includes firmwareId, which the announcement does not carry, so the expected payload
    // holds only path, version and start.
    return json{{"euid", euid},       {"deviceId", 3}, {"referenceId", 9},
                {"version", "1.2.0"}, {"start", 5},    {"firmwareId", 4}}
        .dump();
  }
};

TEST_F(OtaAnnouncement, AnUpdateLeavesItsAnnouncementRetainedAndAClearRemovesIt) {
  const auto options = common::testing::TestBrokerOptions();
  // Fails early if the test broker options name no broker host.
  ASSERT_FALSE(options.Broker.empty());
  const std::string euid = test_support::UniqueName("E");
  const std::string topic = common::otaTopic(euid);
  ASSERT_TRUE(Run(OtaScheduleWorker{publisher(options)}, json::array({updateJob(euid)})));
  auto seen = test_support::RetainedOn(topic);
  ASSERT_TRUE(seen) << seen.error().Text();
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_TRUE((*seen)[0].retained);
  EXPECT_EQ((*seen)[0].payload,
            R"({"path":"/nb-iot/device/v1/ota/3/9","version":"1.2.0","start":5})");
  EXPECT_EQ(
      log_.WithMessage(fmt::format("Job jid-1 running to schedule device EUID [{}]", euid)).size(),
      1u);

  // A subscription made after the update gets the retained announcement first, so the clear's
  // empty message is the second delivery.
  test_support::MqttSubscriber live;
  ASSERT_TRUE(live.Start(topic));
  ASSERT_TRUE(live.WaitFor(1));  // the retained announcement
  ASSERT_TRUE(Run(OtaScheduleNullWorker{publisher(options)}, json::array({euid})));
  ASSERT_TRUE(live.WaitFor(2));
  EXPECT_EQ(live.Messages()[1].payload, "");
  EXPECT_EQ(log_.WithMessage("Job jid-2 running to clear schedule").size(), 1u);
  // After the empty publish, the broker holds nothing retained on the topic.
  seen = test_support::RetainedOn(topic);
  ASSERT_TRUE(seen) << seen.error().Text();
  EXPECT_TRUE(seen->empty());
}

TEST_F(OtaAnnouncement, BadArgumentsFailWithTheirTextsAndPublishNothing) {
  const auto options = common::testing::TestBrokerOptions();
  test_support::MqttSubscriber live;
  // The wildcard covers every euid's OTA topic, so a publish from any failing case would show up
  // here.
  ASSERT_TRUE(live.Start("iot/down/+/ota"));
  const OtaScheduleWorker update{publisher(options)};
  // A null error marks text that does not read as a DeviceOtaUpdate; those cases are checked
  // through the logged line, not the error text.
  struct Case {
    json args;
    const char* error;
  } cases[] = {
      {json::array({42}), "argument schedule expected type dto.DeviceOtaUpdate"},
      {json::array(), "argument schedule expected type dto.DeviceOtaUpdate"},
      {json::array({"not json"}), nullptr},
      {json::array({R"({"euid":"E1","deviceId":"3"})"}), nullptr},
      {json::array({updateJob("E#1")}), "invalid euid for topic [E#1]"},
      {json::array({updateJob("a/b")}), "invalid euid for topic [a/b]"},
      {json::array({updateJob("")}), "invalid euid for topic []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    log_.Clear();
    auto failed = Run(update, c.args);
    ASSERT_FALSE(failed);
    if (c.error != nullptr) {
      EXPECT_EQ(failed.error().Text(), c.error);
    } else {
      EXPECT_EQ(
          log_.WithMessage("Could not unmarshal job from " + c.args[0].get<std::string>()).size(),
          1u);
    }
  }
  const OtaScheduleNullWorker clear{publisher(options)};
  // The argument check runs before the euid check, so 7 fails as a type error.
  auto failed = Run(clear, json::array({7}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "argument euid expected type string");
  failed = Run(clear, json::array({"+"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "invalid euid for topic [+]");
  // Nothing reached the broker: a marker published afterwards is the first live delivery.
  const std::string marker = test_support::UniqueName("M");
  ASSERT_TRUE(Run(clear, json::array({marker})));
  ASSERT_TRUE(live.WaitForLive(1));
  EXPECT_EQ(live.LiveMessages()[0].topic, common::otaTopic(marker));
}

TEST_F(OtaAnnouncement, ABrokerThatIsNotThereFailsWithTheClientsError) {
  auto options = common::testing::TestBrokerOptions();
  options.Broker = "127.0.0.1";
  // This loopback port has no listener, so the connect ends with the client's error.
  options.Port = test_support::UnusedLoopbackPort();
  ASSERT_NE(options.Port, 0);
  for (bool update : {true, false}) {
    SCOPED_TRACE(update);
    auto failed = update
                      ? Run(OtaScheduleWorker{publisher(options)}, json::array({updateJob("E1")}))
                      : Run(OtaScheduleNullWorker{publisher(options)}, json::array({"E1"}));
    ASSERT_FALSE(failed);
    // Only the substring is checked, because the rest of the text comes from the MQTT client.
    EXPECT_NE(failed.error().Text().find("MQTT error"), std::string::npos) << failed.error().Text();
  }
}

}  // namespace
}  // namespace tessard::worker
