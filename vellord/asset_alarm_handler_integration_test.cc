// The asset-to-asset rules over the platform's tables in MariaDB, with the platform played on
// loopback: what is posted (byte for byte), printed, recorded, acknowledged and parked in the
// waiting room. The last group runs the whole road through RabbitMQ and the poller.

#include "vellord/asset_alarm_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/amqp_broker.h"
#include "tests/support/servers.h"
#include "tests/support/wait.h"
#include "vellord/handler_test_fixture.h"
#include "vellord/mq/supervised_connection_for_test.h"
#include "vellord/quarn/notification_service.h"
#include "vellord/repo/waiting_room.h"

namespace vellord {
namespace {

using namespace std::chrono_literals;
using testing::Alarms;
using testing::AlarmText;
using testing::kDeviceId;
using testing::NodeText;
using testing::SuppressionText;
using testing::WorkflowText;

// The asset the test device is linked to; the look-up failure record "Failed to retrieve asset for
// 5" below carries this id.
constexpr int64_t kAsset = 5;
// A pending change: a next state (true) with a MAJOR next severity, so a node with it matches a
// trigger, and a mark on it gives 4 because MAJOR is not CRITICAL.
constexpr std::string_view kPending = R"("nextAlarmState":true,"nextAlarmSeverity":"MAJOR",)";

// The door (sensor 1) has a pending change; the window (sensor 2) has none.
std::string Door(std::optional<int64_t> mark = std::nullopt,
                 std::string_view states = kPending) {
  // Node 11 with number 1: waiting rows name it by 11, while the triggers choose it by number 1
  // and type "door".
  return NodeText(11, 1, "door", states, Alarms{AlarmText(mark)});
}
// Without states the window has no next state, so no trigger matches it and it stays in every
// posted workflow; passing kPending makes it match a trigger on number 2.
std::string Window(std::string_view states = "") {
  return NodeText(12, 2, "window", states, Alarms{AlarmText()});
}

class AssetAlarmMySqlTest : public testing::HandlerMySqlTest {
 protected:
  // The device on the asset, which exists.
  void OnAsset() const {
    // Both rows are needed to reach the triggers: with the device alone, the asset look-up records
    // "No asset assigned".
    Device(kDeviceId, kAsset);
    Asset(kAsset);
  }

  base::Status Handle(const std::string& body) {
    // Each call uses the fixture's channel and delivery tag 7, which is the tag that Acks()
    // reports in the tests that call Handle.
    return handleAssetAlarm(ctx_, channel_, mq::DeliveryOf(body, 7));
  }
};

// One acknowledgement of delivery 7, in the text the recording channel gives for it.
const std::vector<std::string> kAcked = {"ack 7"};

TEST_F(AssetAlarmMySqlTest, WithoutAssetOrTriggersTheWorkflowIsPostedAsItCame) {
  const std::string body = WorkflowText({Door(), Window()});
  struct Case {
    const char* name;
    std::function<void()> rows;
    const char* record;
    const char* module;
  } cases[] = {
      {"no device", [] {}, "Device inform missing or the device is not linked to an asset", ""},
      {"a device without an asset", [&] { Device(kDeviceId, std::nullopt, "L-1"); },
       "Device inform missing or the device is not linked to an asset", ""},
      {"an asset that does not exist", [&] { Device(kDeviceId, kAsset); },
       "No asset assigned to device [70]", "aal"},
      {"an asset without triggers", [&] { OnAsset(); }, "No linked assets for device [70]",
       "aal"},
  };
  // The loopback platform keeps its posts across cases (ClearTables does not reset them), so the
  // count grows by one each case, and back() is that case's post.
  size_t posts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty tables and an empty log, so the rows set by c.rows() alone
    // decide which record appears.
    ClearTables();
    log_.Clear();
    c.rows();
    mq::RecordingChannel channel;
    // A fresh channel per case, so each case's calls are only its own.
    ASSERT_TRUE(handleAssetAlarm(ctx_, channel, mq::DeliveryOf(body, 7)));
    ASSERT_EQ(platform_.AlarmPosts().size(), ++posts);
    EXPECT_EQ(platform_.AlarmPosts().back(), body);
    EXPECT_EQ(channel.Calls(), kAcked);
    // Exactly one record with the case's message. Its module is empty while the device is missing,
    // and "aal" once the device names an asset.
    EXPECT_EQ(Modules(c.record), std::vector<std::string>{c.module}) << log_.AllText();
  }
  // No trigger ran in any case, so no rule line was printed.
  EXPECT_EQ(Printed(), "");
}

TEST_F(AssetAlarmMySqlTest, TriggersOfOtherRulesPostNothingAndAcknowledge) {
  OnAsset();
  // Trigger(id, asset, number, type, rule): rules 3 and 0 are neither TX (1) nor RX (2), so
  // nothing is posted, yet the message is acknowledged.
  Trigger(1, kAsset, 1, "door", 3);
  Trigger(2, kAsset, 2, "window", 0);
  ASSERT_TRUE(Handle(WorkflowText({Door(), Window()})));
  EXPECT_TRUE(platform_.AlarmPosts().empty());
  EXPECT_EQ(Acks(), kAcked);
  EXPECT_EQ(Printed(), "");
}

TEST_F(AssetAlarmMySqlTest, TxPostsTheMarkedNodeAloneAndRxNoLongerSeesIt) {
  OnAsset();
  // A TX and an RX trigger on the same door, run in this order.
  Trigger(1, kAsset, 1, "door", 1);
  Trigger(2, kAsset, 1, "door", 2);
  ASSERT_TRUE(Handle(WorkflowText({Door(), Window()})));
  // TX posts the door alone, marked 4. RX then posts only the window and holds nothing, so the
  // door TX posted is no longer in the workflow that RX sees.
  EXPECT_EQ(platform_.AlarmPosts(),
            (std::vector<std::string>{WorkflowText({Door(4)}), WorkflowText({Window()})}));
  EXPECT_TRUE(WaitingRows().empty());
  EXPECT_EQ(Acks(), kAcked);
  // One line per rule that ran, in the order of the triggers.
  EXPECT_EQ(Printed(), "rule id 1\nrule id 2\n");
  EXPECT_EQ(Modules("Handling TX for device [70]"), std::vector<std::string>{"aal-tx"});
  EXPECT_EQ(Modules("Handling RX for device [70]"), std::vector<std::string>{"aal-rx"});
}

TEST_F(AssetAlarmMySqlTest, RxFirstArrivalHoldsTheNodeUnlessItsChangeIsHeldAlready) {
  const std::string body = WorkflowText({Door(), Window()});
  struct Case {
    const char* name;
    // With nullopt no row is written, and `before` is 0.
    std::optional<std::string> waiting;  // the door's newest waiting row holds this
    bool heldAnew;
  } cases[] = {
      {"nothing waiting", std::nullopt, true},
      {"the same pending change waiting", WorkflowText({Door()}, SuppressionText(1)), false},
      {"another pending change waiting",
       WorkflowText({Door(std::nullopt, R"("nextAlarmState":false,)")}, SuppressionText(1)),
       true},
      {"a stored workflow that does not read", std::string("{not json"), true},
  };
  size_t posts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearTables();
    log_.Clear();
    OnAsset();
    Trigger(2, kAsset, 1, "door", 2);
    // WaitingRow inserts a row for node 11 holding the given workflow and gives its id.
    const int64_t before = c.waiting ? WaitingRow(11, *c.waiting, "INTER_ASSET") : 0;
    mq::RecordingChannel channel;
    ASSERT_TRUE(handleAssetAlarm(ctx_, channel, mq::DeliveryOf(body, 7)));
    ASSERT_EQ(platform_.AlarmPosts().size(), ++posts);
    // In every case the door is taken out, so the post holds the window alone.
    EXPECT_EQ(platform_.AlarmPosts().back(), WorkflowText({Window()}));
    EXPECT_EQ(channel.Calls(), kAcked);
    const std::vector<std::string> rows = WaitingRows();
    // The same pending change was held already: no new row, and the old one is still WAITING for
    // 60, in the form "id|node|state|type|60".
    if (!c.heldAnew) {
      EXPECT_EQ(rows, std::vector<std::string>{fmt::format("{}|11|WAITING|INTER_ASSET|60",
                                                           before)});
      EXPECT_EQ(Modules("Throw away alarm suppression on same node alarm for 11"),
                std::vector<std::string>{""});
      continue;
    }
    // A held door adds a row, so there are two rows when one was already waiting and one
    // otherwise.
    ASSERT_EQ(rows.size(), c.waiting ? 2u : 1u);
    // std::stoll stops at the first '|', which gives the id at the front of the row text.
    const int64_t held = std::stoll(rows.back());
    EXPECT_EQ(rows.back(), fmt::format("{}|11|WAITING|INTER_ASSET|60", held));
    // The stored workflow carries the new row's own id as its suppression, so a later run of this
    // workflow can find that row.
    EXPECT_EQ(StoredWorkflow(held), WorkflowText({Door()}, SuppressionText(held)));
    EXPECT_EQ(Modules("Suppressing alarm for node 11"), std::vector<std::string>{""});
  }
}

TEST_F(AssetAlarmMySqlTest, TwoRxTriggersPostAfterEach) {
  OnAsset();
  // Two RX triggers: the door is held first, and then the window, which now matches because it has
  // kPending.
  Trigger(2, kAsset, 1, "door", 2);
  Trigger(3, kAsset, 2, "window", 2);
  ASSERT_TRUE(Handle(WorkflowText({Door(), Window(kPending)})));
  // Each RX posts what is left after its own hold: first the window alone, then, once the window
  // is held too, an empty list.
  EXPECT_EQ(platform_.AlarmPosts(),
            (std::vector<std::string>{WorkflowText({Window(kPending)}), WorkflowText({})}));
  EXPECT_EQ(WaitingRows().size(), 2u);
  EXPECT_EQ(Acks(), kAcked);
  EXPECT_EQ(Printed(), "rule id 2\nrule id 2\n");
}

TEST_F(AssetAlarmMySqlTest, RxRerunClearsWhenEveryTargetIsInAlarmAndMarksOtherwise) {
  // With CRITICAL as the next severity the effective severity is critical, so the marks become 5
  // without targets and 7 with a free one.
  constexpr std::string_view kCriticalNext =
      R"("nextAlarmState":true,"nextAlarmSeverity":"CRITICAL",)";
  struct TargetRow {
    int64_t asset;
    bool withDevice;
    std::optional<bool> status;  // the target node's; nullopt: NULL; no node when !withNode
    bool withNode = true;
  };
  struct Case {
    const char* name;
    std::string_view states;
    std::vector<TargetRow> targets;
    std::string posted;
    bool warned = false;
  } cases[] = {
      {"every target in alarm: cleared", kPending, {{6, true, true}, {7, true, true}},
       NodeText(11, 1, "door", testing::kClearedStates, Alarms{})},
      {"no target: 4", kPending, {}, Door(4)},
      {"no target, the next severity CRITICAL: 5", kCriticalNext, {},
       Door(5, kCriticalNext)},
      {"a free target: 6", kPending, {{6, true, false}}, Door(6)},
      // A target in alarm clears the node, and a mark finds no alarm left on it.
      {"a free target and one in alarm: cleared", kPending, {{6, true, false}, {7, true, true}},
       NodeText(11, 1, "door", testing::kClearedStates, Alarms{})},
      {"a target of unknown status: 6", kPending, {{6, true, std::nullopt}}, Door(6)},
      {"a free target, effective CRITICAL: 7", kCriticalNext, {{6, true, false}},
       Door(7, kCriticalNext)},
      {"a target asset without a device: unmarked", kPending, {{6, false, true}}, Door(),
       true},
      {"a target device without the node: unmarked", kPending,
       {{6, true, true, /*withNode=*/false}}, Door(), true},
  };
  size_t posts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearTables();
    log_.Clear();
    OnAsset();
    Trigger(2, kAsset, 1, "door", 2);
    // Targets take ids 101, 102 and so on; a target's device is id+100 and its node id+200. For
    // example, the first target is 101, on device 201, with node 301 (number 3, "smoke").
    int64_t id = 100;
    for (const TargetRow& t : c.targets) {
      ++id;
      Target(id, t.asset, 3, "smoke", 2);
      // The last two cases leave out the device or the node, so the target cannot be found on the
      // platform.
      if (!t.withDevice) continue;
      Device(id + 100, t.asset);
      if (t.withNode) PlatformNode(id + 200, id + 100, 3, "smoke", t.status);
    }
    // The stored row uses suppression 1, while the body below is marked with the row's own id,
    // which is what makes this run a re-run.
    const std::string suppression = SuppressionText(1);
    const int64_t row = WaitingRow(11, WorkflowText({Door(std::nullopt, c.states)}, suppression),
                                   "INTER_ASSET");
    // The row is set to PROCESSING before the re-run; the checks below expect the run to leave it
    // COMPLETE.
    Exec(fmt::format("UPDATE quarn_alarm_waiting_room SET awr_state = 'PROCESSING' WHERE "
                     "awr_id = {}",
                     row));
    const std::string mark = SuppressionText(row);
    mq::RecordingChannel channel;
    ASSERT_TRUE(handleAssetAlarm(
        ctx_, channel,
        mq::DeliveryOf(WorkflowText({Door(std::nullopt, c.states), Window()}, mark), 7)));
    ASSERT_EQ(platform_.AlarmPosts().size(), ++posts);
    // No node is removed in a re-run.
    EXPECT_EQ(platform_.AlarmPosts().back(), WorkflowText({c.posted, Window()}, mark));
    EXPECT_EQ(channel.Calls(), kAcked);
    // Whatever is posted, the re-run completes its row and adds none.
    EXPECT_EQ(WaitingRows(),
              std::vector<std::string>{fmt::format("{}|11|COMPLETE|INTER_ASSET|60", row)});
    // The warning appears only when a target's device or node is missing, and in those cases the
    // door is posted unmarked.
    EXPECT_EQ(Modules("Linked node not found...handling as normal.").size(), c.warned ? 1u : 0u);
    EXPECT_EQ(Modules("Handle RX workflow on device [70] after being suspended"),
              std::vector<std::string>{"aal-rx"});
  }
}

TEST_F(AssetAlarmMySqlTest, AFailedLookupHandsTheMessageBack) {
  // Every table the handler may touch; each case grants all of them but one.
  const char* tables[] = {"quarn_asset", "quarn_asset_trigger", "quarn_asset_target",
                          "quarn_device", "quarn_node", "quarn_alarm_waiting_room"};
  struct Case {
    const char* refused;  // the table the database's user may not read
    const char* context;
    const char* record;   // beginning
  } cases[] = {
      {"quarn_device", "failed fetch device: failed retrieve device: ",
       "Failed to retrieve device for 70 "},
      {"quarn_asset", "failed fetch asset: failed retrieve asset: ",
       "Failed to retrieve asset for 5 "},
      {"quarn_asset_trigger", "failed fetch linked assets: failed retrieve triggers: ",
       "Failed to retrieve asset triggers for 5 "},
  };
  OnAsset();
  Trigger(1, kAsset, 1, "door", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    std::vector<test_support::TableGrant> grants;
    for (const char* t : tables) {
      // The refused table gets no grant at all, so its SELECT is denied.
      if (std::string_view(t) != c.refused) grants.push_back({t, "SELECT, INSERT, UPDATE"});
    }
    // From here the handler works as a user without the refused table.
    UseDatabase(ReducedUserDsn(grants));
    log_.Clear();
    mq::RecordingChannel channel;
    auto failed = handleAssetAlarm(ctx_, channel, mq::DeliveryOf(WorkflowText({Door()}), 7));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().Text().starts_with(c.context)) << failed.error().Text();
    EXPECT_EQ(channel.Calls(), (std::vector<std::string>{"hand back 7"}));
    size_t records = 0;
    for (const auto& r : log_.Records()) {
      // Counts records that begin with the case's text and carry no module field; exactly one is
      // expected.
      records += r.value("message", "").starts_with(c.record) && !r.contains("module");
    }
    EXPECT_EQ(records, 1u) << log_.AllText();
  }
  // Each look-up failed before any post.
  EXPECT_TRUE(platform_.AlarmPosts().empty());
  // The reduced user's DSN must not leak its password into any record.
  EXPECT_EQ(log_.AllText().find(Database().Server().password), std::string::npos);
}

TEST_F(AssetAlarmMySqlTest, AFailedRxRuleKeepsTheEarlierPostsAndHandsTheMessageBack) {
  OnAsset();
  Trigger(1, kAsset, 1, "door", 1);
  Trigger(2, kAsset, 2, "window", 2);
  // quarn_asset_target is not granted, so the RX re-run's target look-up is denied, while the TX
  // before it needs nothing from that table.
  UseDatabase(ReducedUserDsn({{"quarn_asset", "SELECT"},
                              {"quarn_asset_trigger", "SELECT"},
                              {"quarn_device", "SELECT"},
                              {"quarn_node", "SELECT"},
                              {"quarn_alarm_waiting_room", "SELECT, INSERT, UPDATE"}}));
  // A re-run: the window's targets are looked up, and the user may not read them.
  const std::string body = WorkflowText({Door(), Window(kPending)}, SuppressionText(3));
  auto failed = Handle(body);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Text().starts_with(
      "failed retrieve target: failed retrieve targets: SELECT command denied"))
      << failed.error().Text();
  // The TX post made before the failure is not undone, although the message is handed back.
  EXPECT_EQ(platform_.AlarmPosts(),
            std::vector<std::string>{WorkflowText({Door(4)}, SuppressionText(3))});
  EXPECT_EQ(Acks(), (std::vector<std::string>{"hand back 7"}));
  EXPECT_EQ(Modules("Could not handle RX asset-to-asset\n."), std::vector<std::string>{""});
  size_t targets = 0;
  for (const auto& r : log_.Records()) {
    const std::string m = r.value("message", "");
    targets += m.starts_with("Could not retrieve trigger targets. failed retrieve targets: ") &&
               m.ends_with("\n") && !r.contains("module");
  }
  EXPECT_EQ(targets, 1u) << log_.AllText();
  // The RX line is printed even though the rule then failed.
  EXPECT_EQ(Printed(), "rule id 1\nrule id 2\n");
}

TEST_F(AssetAlarmMySqlTest, OnlyTheUnchangedPostDecidesTheAcknowledgement) {
  // Every alarm post to the loopback platform fails from here on.
  platform_.FailAlarmPosts(true);
  // Posts after triggers decide nothing: both TX triggers run, and the message is acked.
  OnAsset();
  Trigger(1, kAsset, 1, "door", 1);
  Trigger(2, kAsset, 2, "window", 1);
  ASSERT_TRUE(Handle(WorkflowText({Door(), Window(kPending)})));
  // Both TX posts were tried and failed, yet the message was acknowledged.
  EXPECT_EQ(platform_.AlarmPosts().size(), 2u);
  EXPECT_EQ(Acks(), kAcked);

  // The unchanged post does: a failed one hands the message back.
  ClearTables();
  mq::RecordingChannel channel;
  auto failed = handleAssetAlarm(ctx_, channel, mq::DeliveryOf(WorkflowText({Door()}), 7));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Text().starts_with(
      "failed create alarm: could not parse unmarshal body response: "))
      << failed.error().Text();
  // The failed attempt is still counted among the platform's posts.
  EXPECT_EQ(platform_.AlarmPosts().size(), 3u);
  EXPECT_EQ(channel.Calls(), (std::vector<std::string>{"hand back 7"}));
}

// The whole road: a first arrival on the broker is held, the poller publishes it again once
// due, and the re-run posts it and completes its row; the message is acked both times.
class AssetAlarmBrokerMySqlTest : public AssetAlarmMySqlTest {
 protected:
  void SetUp() override {
    AssetAlarmMySqlTest::SetUp();
    // Without the base fixture's database there is nothing to run against, so no broker is opened.
    if (HasFatalFailure()) return;
    auto broker = test_support::QuarnBroker::Open();
    ASSERT_TRUE(broker) << broker.error().Text();
    broker_.emplace(std::move(*broker));
  }
  void TearDown() override {
    // The poller is stopped and joined first: it uses stop_ and members of this fixture, and a
    // std::thread that is still joinable when destroyed calls std::terminate.
    stop_.Stop();
    if (poller_.joinable()) poller_.join();
    connection_.reset();
    // The queue is deleted only if the test named one.
    if (broker_ && !queue_.empty()) (void)broker_->admin.DeleteQueue(queue_);
    AssetAlarmMySqlTest::TearDown();
  }

  std::optional<test_support::QuarnBroker> broker_;
  std::string queue_;
  std::optional<mq::SupervisedConnection> connection_;
  base::StopWait stop_;
  std::thread poller_;
};

TEST_F(AssetAlarmBrokerMySqlTest, AHeldNodeComesBackThroughThePollerAndIsDecided) {
  OnAsset();
  // The RX trigger has no targets, so the re-run marks the door 4.
  Trigger(2, kAsset, 1, "door", 2);  // RX, without targets: the re-run marks the door 4

  queue_ = test_support::UniqueName("vellord_aal");
  connection_.emplace(broker_->server.Url());
  // Other tests may publish on "alarm.logic.aal" too: only this test's device counts.
  const std::string mine = fmt::format(R"("device":{{"id":{},)", kDeviceId);
  auto ours = [&] {
    std::vector<std::string> out;
    for (const std::string& p : platform_.AlarmPosts()) {
      if (p.find(mine) != std::string::npos) out.push_back(p);
    }
    return out;
  };
  // Atomic because the consumer increments it on the queue's worker while the test thread reads
  // it.
  std::atomic<int> handled{0};
  (*connection_)->AddDurableConsumer(
      "quarn", queue_, "alarm.logic.aal",
      [&](mq::IAmqpChannel& channel, const mq::Delivery& delivery) {
        auto s = handleAssetAlarm(ctx_, channel, delivery);
        if (delivery.body.find(mine) != std::string::npos) ++handled;
        return s;
      });
  // The poller publishes due rows again through this service on the same connection.
  auto forward = quarn::CreateAMQService(**connection_);
  connection_->Start();
  // The poller checks the waiting room every second until stop_ is stopped.
  poller_ = std::thread([&] { repo::pollSuspendedAlarms(cfg_, *forward, stop_, 1s); });

  // Consumed first: other tests' queues may be bound with the key, so a routed message
  // proves nothing.
  ASSERT_TRUE(test_support::WaitUntil([&] {
    auto counts = broker_->admin.Counts(queue_);
    return counts && counts->consumers == 1;
  }));
  const std::string first = WorkflowText({Door(), Window()});
  ASSERT_TRUE(broker_->admin.Publish("quarn", "alarm.logic.aal", first));
  // The first arrival holds the door in one waiting row.
  ASSERT_TRUE(test_support::WaitUntil([&] { return WaitingRows().size() == 1; }));
  const int64_t row = std::stoll(WaitingRows()[0]);
  ASSERT_TRUE(test_support::WaitUntil([&] { return ours().size() == 1; }));
  EXPECT_EQ(ours()[0], WorkflowText({Window()}));

  // Due now, instead of in 60 s.
  Exec(fmt::format("UPDATE quarn_alarm_waiting_room SET awr_created_on = NOW() - INTERVAL 61 "
                   "SECOND WHERE awr_id = {}",
                   row));
  ASSERT_TRUE(test_support::WaitUntil([&] { return ours().size() == 2; }));
  // The re-run posts the door marked 4, with the row's id as its suppression, and the window no
  // longer appears.
  EXPECT_EQ(ours()[1], WorkflowText({Door(4)}, SuppressionText(row)));
  ASSERT_TRUE(test_support::WaitUntil([&] {
    return WaitingRows() ==
           std::vector<std::string>{fmt::format("{}|11|COMPLETE|INTER_ASSET|60", row)};
  })) << WaitingRows()[0];
  // Both deliveries acknowledged: nothing ready, and nothing comes back once the connection
  // has gone.
  EXPECT_EQ(handled.load(), 2);
  // The poller and the connection go first, so that the queue's counts below no longer change.
  stop_.Stop();
  poller_.join();
  connection_.reset();
  ASSERT_TRUE(test_support::WaitUntil([&] {
    auto counts = broker_->admin.Counts(queue_);
    return counts && counts->consumers == 0;
  }));
  // Nothing is ready on the queue: neither delivery was handed back to come again.
  EXPECT_EQ(broker_->admin.Counts(queue_).value().ready, 0u);
}

}  // namespace
}  // namespace vellord
