// The built vellord, run as an operator runs it: its command line, the lock-delay road from
// the broker through the waiting room and the poller back to the platform, outages at start,
// the logging flags, and no password in anything it writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/integration/vellord/vellord_daemon.h"
#include "tests/support/wait.h"
#include "vellord/workflow_texts_for_test.h"

namespace vellord_tests {
namespace {

using namespace std::chrono_literals;

using vellord::testing::Alarms;
using vellord::testing::AlarmText;
using vellord::testing::NodeText;
using vellord::testing::SuppressionText;

// A workflow of the test's device.
std::string WorkflowText(const std::vector<std::string>& nodes,
                         std::optional<std::string> suppression = std::nullopt) {
  return vellord::testing::WorkflowText(nodes, std::move(suppression), kDevice);
}

// The door and the lid have a pending change, the window none.
constexpr std::string_view kPending = R"("nextAlarmState":true,)";
std::string Node(int64_t id, std::string_view type, std::string_view states) {
  return NodeText(id, id, type, states, Alarms{AlarmText()});
}
std::string Cleared(int64_t id, std::string_view type) {
  return NodeText(id, id, type, vellord::testing::kClearedStates, Alarms{}, "false");
}

class VellordProgramTest : public VellordDaemonTest {
 protected:
  [[nodiscard]] bool PublishLockDelay(const std::string& body) {
    return PublishWhenConsumed("quarn/lock-delay-alarm-logic", "alarm.logic.lda", body);
  }
};

TEST_F(VellordProgramTest, VersionAndFlags) {
  // The version answer reads the file first but writes nothing else, also when it names
  // servers that are not there.
  for (const bool withFile : {false, true}) {
    SCOPED_TRACE(withFile ? "a .env naming servers that are not there" : "no such file");
    std::vector<std::string> args = {"-version", "-env", "/nonexistent.env"};
    if (withFile) {
      daemon_.WriteEnv({{"RABBITMQ_URL", "amqp://quarn:pw@127.0.0.1:1/"},
                        {"QUARN_DATABASE_URL", "tuvo:pw@tcp(127.0.0.1:1)/plimb"}});
      args = {"-version"};
    }
    EXPECT_EQ(daemon_.Run(args), 0);
    EXPECT_EQ(daemon_.Stdout(), "Version: 0.6.2\n");
    EXPECT_EQ(daemon_.Stderr(), "");
  }
  EXPECT_EQ(daemon_.Run({"-nope"}), 2);
  EXPECT_EQ(daemon_.Stdout(), "");
  EXPECT_NE(daemon_.Stderr().find("-env"), std::string::npos) << daemon_.Stderr();
}

TEST_F(VellordProgramTest, ALockAlarmIsHeldAskedAboutAndPostedCleared) {
  Exec(fmt::format("INSERT INTO quarn_device (device_id, access_point_id) VALUES ({}, 'L&1 x')",
                   kDevice));
  platform_.SetLockResult("true");
  StartWith(Settings({{"LOCK_ALARM_DELAY_TIMEOUT", "2"}}));
  const std::string door = Node(11, "door", kPending), window = Node(12, "window", "");
  const std::string lid = Node(13, "lid", kPending);
  ASSERT_TRUE(PublishLockDelay(WorkflowText({door, window, lid})));

  ASSERT_TRUE(daemon_.Await([&] { return Posts().size() >= 3; }))
      << daemon_.Stderr();
  const std::vector<std::string> posts = Posts();
  EXPECT_EQ(posts[0], WorkflowText({window}));
  auto rows = Admin().Column(
      "SELECT CONCAT_WS('|', awr_id, awr_node_id, awr_state, awr_workflow, "
      "awr_timeout_seconds) FROM quarn_alarm_waiting_room ORDER BY awr_id");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Each held node comes back alone, is asked about, and is posted cleared.
  std::vector<std::string> expected;
  for (size_t i = 0; i < 2; ++i) {
    const int64_t row = std::stoll(rows->at(i));
    const auto [id, type] = i == 0 ? std::pair<int64_t, std::string_view>{11, "door"}
                                   : std::pair<int64_t, std::string_view>{13, "lid"};
    expected.push_back(WorkflowText({Cleared(id, type)}, SuppressionText(row)));
  }
  EXPECT_EQ((std::vector<std::string>{posts[1], posts[2]}), expected);
  const std::vector<std::string> checks = platform_.LockChecks();
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_TRUE(checks[0].starts_with(
      "/quarnservice/iot/check/lock/in/use?accessPointId=L%261+x&triggeredOn="))
      << checks[0];
  ASSERT_TRUE(daemon_.Await([&] {
    auto states = Admin().Column("SELECT awr_state FROM quarn_alarm_waiting_room");
    return states && *states == std::vector<std::string>{"COMPLETE", "COMPLETE"};
  }));
  EXPECT_FALSE(ShowsAPassword());
}

TEST_F(VellordProgramTest, ABrokerRefusedAtStartIsReachedOnceItOpens) {
  auto proxy = test_support::TcpProxy::Start(broker_->server.host, broker_->server.port);
  ASSERT_TRUE(proxy) << proxy.error().Text();
  (*proxy)->Refuse(true);
  Exec(fmt::format("INSERT INTO quarn_device (device_id) VALUES ({})", kDevice));
  StartWith(Settings({}, (*proxy)->Port()), "info");
  ASSERT_TRUE(daemon_.Await(
      [&] { return CountStarting("Could not connect to RabbitMQ server. [") >= 2; }));
  EXPECT_EQ(CountStarting("Create consumer for  ["), 0u);
  (*proxy)->Refuse(false);
  ASSERT_TRUE(daemon_.Await([&] { return CountStarting("Create consumer for  [") == 3; }));
  // In the order of the queues' channels.
  std::vector<std::string> consumers;
  for (const auto& r : daemon_.Records()) {
    const std::string m = r.value("message", "");
    if (m.starts_with("Create consumer for  [")) consumers.push_back(m);
  }
  EXPECT_EQ(consumers, (std::vector<std::string>{
                           "Create consumer for  [quarn/device-alarm-logic]",
                           "Create consumer for  [quarn/asset-alarm-logic]",
                           "Create consumer for  [quarn/lock-delay-alarm-logic]"}));
  const std::string body = WorkflowText({Node(12, "window", "")});
  ASSERT_TRUE(PublishLockDelay(body));
  ASSERT_TRUE(daemon_.Await([&] { return Posts().size() == 1; }));
  EXPECT_EQ(Posts()[0], body);
  for (const auto& r : daemon_.Records()) EXPECT_EQ(r.value("app", ""), "vellor") << r.dump();
  EXPECT_FALSE(ShowsAPassword());
}

TEST_F(VellordProgramTest, ALockAlarmWaitsOutADatabaseRefusedAtStart) {
  auto proxy = test_support::TcpProxy::Start(Database().Server().host, Database().Server().port);
  ASSERT_TRUE(proxy) << proxy.error().Text();
  (*proxy)->Refuse(true);
  Exec(fmt::format("INSERT INTO quarn_device (device_id) VALUES ({})", kDevice));
  // A message already waiting in the queue when vellord starts: a first run declares the
  // durable queue, and the message comes while no one consumes it.
  StartWith(Settings({}, std::nullopt, (*proxy)->Port()));
  const std::string early = WorkflowText({Node(13, "lid", "")});
  ASSERT_TRUE(PublishLockDelay(WorkflowText({})));
  daemon_.Stop();
  ASSERT_TRUE(broker_->admin.Publish("quarn", "alarm.logic.lda", early));
  StartWith(Settings({}, std::nullopt, (*proxy)->Port()));
  const std::string body = WorkflowText({Node(12, "window", "")});
  ASSERT_TRUE(PublishLockDelay(body));
  // Handed back, a second apart, while the database is away; the poller says so too.
  const std::string notFound = fmt::format("Could not find device with id {}", kDevice);
  ASSERT_TRUE(daemon_.Await([&] { return CountStarting(notFound) >= 2; }))
      << daemon_.Stderr();
  EXPECT_GE(CountStarting("Could not retrieving suspended alarms. ["), 1u);
  EXPECT_TRUE(Posts().empty());
  (*proxy)->Refuse(false);
  ASSERT_TRUE(daemon_.Await([&] { return Posts().size() == 3; }));
  std::vector<std::string> posts = Posts();
  std::sort(posts.begin(), posts.end());
  std::vector<std::string> expected = {WorkflowText({}), early, body};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(posts, expected);
  EXPECT_FALSE(ShowsAPassword());
}

TEST_F(VellordProgramTest, LoggingFlags) {
  // A broker that is not there: the set-up writes an info record and an error record.
  const auto settings = Settings({{"RABBITMQ_URL", "amqp://quarn:pw@127.0.0.1:1/"}});
  daemon_.WriteEnv(settings);
  auto run = [&](std::vector<std::string> args) {
    auto started = daemon_.Start(args);
    EXPECT_TRUE(started) << started.error().Text();
    EXPECT_TRUE(daemon_.Await([&] {
      return daemon_.Stderr().find("Could not connect to RabbitMQ server.") != std::string::npos;
    }));
    daemon_.Stop();
  };
  run({"-level", "WARN", "-format", "json"});
  EXPECT_TRUE(daemon_.RecordsWith("Setup connection").empty());
  EXPECT_FALSE(daemon_.Records().empty());

  run({"-format", "console"});  // JSON lines too, each with "app"
  const auto records = daemon_.Records();
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) EXPECT_EQ(r.value("app", ""), "vellor") << r.dump();
  EXPECT_EQ(daemon_.RecordsWith("Setup connection").size(), 1u) << daemon_.Stderr();

  run({"-format", "Pretty"});  // the console layout: no JSON
  EXPECT_TRUE(daemon_.Records().empty()) << daemon_.Stderr();
  EXPECT_NE(daemon_.Stderr().find("Setup connection"), std::string::npos);

  run({"-level", "debug", "-format", "json"});
  ASSERT_FALSE(daemon_.Records().empty());
  for (const auto& r : daemon_.Records()) EXPECT_FALSE(r.contains("app")) << r.dump();
}

}  // namespace
}  // namespace vellord_tests
