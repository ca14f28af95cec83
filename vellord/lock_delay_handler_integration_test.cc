// The lock-delay rule over the platform's tables in MariaDB, with the platform played on
// loopback: what is posted (byte for byte), parked and completed in the waiting room, asked
// of the platform, acknowledged or handed back.

#include "vellord/lock_delay_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vellord/handler_test_fixture.h"

// A namespace of its own: the asset rule's tests, in the same executable, name their
// workflow pieces the same.
namespace vellord::lock_delay_test {
namespace {

using testing::Alarms;
using testing::AlarmText;
using testing::kDeviceId;
using testing::NodeText;
using testing::SuppressionText;
using testing::WorkflowText;

constexpr std::string_view kPending = R"("nextAlarmState":true,"nextAlarmSeverity":"MAJOR",)";
constexpr std::string_view kPendingOff = R"("nextAlarmState":false,)";

std::string Door(std::string_view states = kPending, std::string_view defaultAlarms = "null") {
  return NodeText(11, 1, "door", states, Alarms{AlarmText()}, defaultAlarms);
}
std::string Window() { return NodeText(12, 2, "window", "", Alarms{AlarmText()}); }
std::string Lid(std::string_view states = kPendingOff) {
  return NodeText(13, 3, "lid", states, Alarms{AlarmText()});
}

const std::vector<std::string> kAcked = {"ack 7"};
const std::vector<std::string> kHandedBack = {"hand back 7"};

class LockDelayMySqlTest : public testing::HandlerMySqlTest {
 protected:
  void SetUp() override {
    HandlerMySqlTest::SetUp();
    if (HasFatalFailure()) return;
    ctx_.lockAlarmDelayTimeout = 45;
  }
  void AtLock() const { Device(kDeviceId, std::nullopt, "L-1"); }
  base::Status Handle(const std::string& body) {
    return handleLockDelayAlarm(ctx_, channel_, mq::DeliveryOf(body, 7, "alarm.logic.lda"));
  }
  // The waiting room's row ids, in order.
  std::vector<int64_t> RowIds() const {
    std::vector<int64_t> ids;
    for (const std::string& row : WaitingRows()) ids.push_back(std::stoll(row));
    return ids;
  }
};

TEST_F(LockDelayMySqlTest, WithoutALockTheWorkflowIsPostedAsItCame) {
  const std::string body = WorkflowText({Door(), Window()});
  for (const bool known : {false, true}) {
    SCOPED_TRACE(known ? "a device without an access point" : "no device");
    ClearTables();
    log_.Clear();
    if (known) Device(kDeviceId, 5, std::nullopt);
    mq::RecordingChannel channel;
    ASSERT_TRUE(handleLockDelayAlarm(ctx_, channel, mq::DeliveryOf(body, 7)));
    EXPECT_EQ(platform_.AlarmPosts().back(), body);
    EXPECT_EQ(channel.Calls(), kAcked);
    EXPECT_EQ(Modules("Device information missing or the device is not linked to an lock"),
              std::vector<std::string>{""});
    EXPECT_EQ(Modules("Handle lock delay workflow on device 70"),
              std::vector<std::string>{"aal-rx"});
  }
  EXPECT_TRUE(WaitingRows().empty());
}

TEST_F(LockDelayMySqlTest, AFirstArrivalHoldsEveryPendingNodeAndPostsTheRest) {
  AtLock();
  ASSERT_TRUE(Handle(WorkflowText({Door(), Window(), Lid()})));
  EXPECT_EQ(platform_.AlarmPosts(), std::vector<std::string>{WorkflowText({Window()})});
  EXPECT_EQ(Acks(), kAcked);
  const std::vector<int64_t> ids = RowIds();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(WaitingRows(),
            (std::vector<std::string>{fmt::format("{}|11|WAITING|alarm.logic.lda|45", ids[0]),
                                      fmt::format("{}|13|WAITING|alarm.logic.lda|45", ids[1])}));
  EXPECT_EQ(StoredWorkflow(ids[0]), WorkflowText({Door()}, SuppressionText(ids[0])));
  EXPECT_EQ(StoredWorkflow(ids[1]), WorkflowText({Lid()}, SuppressionText(ids[1])));
  EXPECT_EQ(Modules("Suppressing alarm for node 11"), std::vector<std::string>{""});
  EXPECT_EQ(Modules("Handling lock delay [70]"), std::vector<std::string>{"aal-rx"});

  // Every node pending: nothing is left to post but an empty list.
  ClearTables();
  AtLock();
  mq::RecordingChannel channel;
  ASSERT_TRUE(handleLockDelayAlarm(ctx_, channel, mq::DeliveryOf(WorkflowText({Door(), Lid()}),
                                                                  7)));
  EXPECT_EQ(platform_.AlarmPosts().back(), WorkflowText({}));
  EXPECT_EQ(RowIds().size(), 2u);
}

TEST_F(LockDelayMySqlTest, AChangeHeldAlreadyIsDroppedNotHeldTwice) {
  AtLock();
  const int64_t waiting = WaitingRow(11, WorkflowText({Door()}, SuppressionText(1)),
                                     "alarm.logic.lda");
  // A second node with the door's id goes with it, though it has no pending change.
  const std::string twin = NodeText(11, 9, "door", "", Alarms{AlarmText()});
  ASSERT_TRUE(Handle(WorkflowText({Door(), twin, Window()})));
  EXPECT_EQ(platform_.AlarmPosts(), std::vector<std::string>{WorkflowText({Window()})});
  EXPECT_EQ(RowIds(), std::vector<int64_t>{waiting});
  EXPECT_EQ(Modules("Throw away alarm suppression on same node alarm for 11"),
            std::vector<std::string>{""});
  EXPECT_EQ(Acks(), kAcked);
}

TEST_F(LockDelayMySqlTest, ARerunAsksThePlatformAndCompletesTheRow) {
  struct Case {
    const char* name;
    std::optional<std::string> result;  // the lock check's "result"
    std::string posted;
  } cases[] = {
      {"the lock in use: cleared", "true",
       NodeText(11, 1, "door", testing::kClearedStates, Alarms{}, "false")},
      {"the lock not in use: its alarms kept", "false", Door(kPending, "false")},
      {"a result that is not a boolean: not in use", R"("true")", Door(kPending, "false")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearTables();
    AtLock();
    const int64_t row = WaitingRow(11, WorkflowText({Door()}, SuppressionText(1)),
                                   "alarm.logic.lda");
    Exec("UPDATE quarn_alarm_waiting_room SET awr_state = 'PROCESSING'");
    platform_.SetLockResult(c.result);
    mq::RecordingChannel channel;
    const std::string mark = SuppressionText(row);
    ASSERT_TRUE(handleLockDelayAlarm(
        ctx_, channel, mq::DeliveryOf(WorkflowText({Door(), Window()}, mark), 7)));
    EXPECT_EQ(platform_.AlarmPosts().back(), WorkflowText({c.posted, Window()}, mark));
    EXPECT_EQ(channel.Calls(), kAcked);
    EXPECT_EQ(WaitingRows(),
              std::vector<std::string>{fmt::format("{}|11|COMPLETE|alarm.logic.lda|60", row)});
  }
  const std::vector<std::string> checks = platform_.LockChecks();
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0], "/quarnservice/iot/check/lock/in/use?accessPointId=L-1&triggeredOn="
                       "2024-05-01T10%3A00%3A00%2B02%3A00");
}

TEST_F(LockDelayMySqlTest, FailuresHandTheMessageBack) {
  // The bodies of a first arrival, and of the re-run of waiting row `row`.
  auto first = [](int64_t) { return WorkflowText({Window()}); };
  auto rerun = [](int64_t row) { return WorkflowText({Door()}, SuppressionText(row)); };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<std::string(int64_t row)> body;
    const char* error;   // the returned error begins so
    const char* record;  // an error record without a module, if any
    std::vector<std::string> calls;
    size_t posts;
  } cases[] = {
      {"a body that does not read", [] {}, [](int64_t) { return "{not json"; },
       "could not parse message: ", nullptr, kHandedBack, 0},
      {"the device look-up fails",
       [] { storage::db().badState(base::Error("database away")); }, first,
       "failed fetch device: failed retrieve device: database away",
       "Could not find device with id 70", kHandedBack, 0},
      {"the lock check fails: the row not completed",
       [&] { platform_.SetLockResult(std::nullopt); }, rerun, "failed check lock on quarn: ",
       "Nack - Could not lock alarm delay", kHandedBack, 0},
      {"the post fails", [&] { platform_.FailAlarmPosts(true); }, first,
       "failed create alarm: could not parse unmarshal body response: ",
       "Nack - Could not create alarm through service", kHandedBack, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearTables();
    ASSERT_TRUE(storage::db().setup(cfg_));
    AtLock();
    const int64_t row = WaitingRow(11, rerun(1), "alarm.logic.lda");
    Exec("UPDATE quarn_alarm_waiting_room SET awr_state = 'PROCESSING'");
    platform_.SetLockResult("true");
    platform_.FailAlarmPosts(false);
    c.arrange();
    log_.Clear();
    const size_t posts = platform_.AlarmPosts().size();
    mq::RecordingChannel channel;
    auto failed = handleLockDelayAlarm(ctx_, channel, mq::DeliveryOf(c.body(row), 7));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().Text().starts_with(c.error)) << failed.error().Text();
    EXPECT_EQ(channel.Calls(), c.calls);
    if (c.record != nullptr) {
      EXPECT_EQ(Modules(c.record), std::vector<std::string>{""}) << log_.AllText();
    }
    EXPECT_EQ(platform_.AlarmPosts().size(), posts + c.posts);
    ASSERT_TRUE(storage::db().setup(cfg_));
    EXPECT_EQ(WaitingRows(),
              std::vector<std::string>{fmt::format("{}|11|PROCESSING|alarm.logic.lda|60", row)});
  }
  EXPECT_EQ(log_.AllText().find(std::string(test_support::VellordPlatformPeer::kPassword)),
            std::string::npos);
}

}  // namespace
}  // namespace vellord::lock_delay_test
