/*
 * Integration tests of the waiting room against the storage fixture's database and, for the
 * poller, a test AMQP broker. They check that creation writes one WAITING row whose JSON carries
 * its own id, and that any failed creation leaves no row. They check due selection on the database
 * clock, choice of the latest row with ties broken by id, and the guarded state changes. They also
 * check the poller publishing through a real broker or a RecordingForward, and waiting out
 * refusals and outages. Rows are inserted directly by Row() with ages relative to NOW() and
 * inspected with StateOf(). StartPoller runs the poller on a thread, which TearDown stops and
 * joins.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/amqp_broker.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "vellord/mq/supervised_connection_for_test.h"
#include "vellord/repo/waiting_room.h"
#include "vellord/storage/db_wrapper.h"
#include "vellord/storage/platform_storage_fixture_for_test.h"

namespace vellord::repo {
namespace {

using namespace std::chrono_literals;

// Notify as the poller meets it: recorded, and refused while `refuse` is set.
class RecordingForward final : public quarn::INotificationService {
 public:
  // Every call is counted, refused ones included, so Calls() shows that passes keep trying while
  // the broker is away. A refusal returns the channel-not-set-up error the assertions below look
  // for.
  base::Status Notify(const std::string& key, const quarn::Workflow& workflow) override {
    std::lock_guard lock(mu_);
    ++calls_;
    if (refuse) return base::Fail(base::Error("could not send message: send channel not setup"));
    // Stores the workflow serialized again, so the test can compare what was handed on.
    sent_.push_back({key, quarn::WriteWorkflow(workflow)});
    return base::Ok();
  }
  struct Sent {
    std::string key, body;
  };
  std::vector<Sent> Sent_() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  int Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Atomic because the test thread flips it while the poller thread reads it in Notify.
  std::atomic<bool> refuse{false};

 private:
  std::mutex mu_;
  std::vector<Sent> sent_;
  int calls_ = 0;
};

class WaitingRoomTest : public vellord::testing::PlatformStorageTest {
 protected:
  // Stops and joins the poller before the storage fixture tears down, so no pass runs against a
  // database being removed.
  void TearDown() override {
    StopPoller();
    PlatformStorageTest::TearDown();
  }

  // The smallest workflow CreateSuspendedAlarm accepts: device 7, one node, and a suppression
  // marked suppressed, which creation requires.
  static quarn::Workflow Suspended(int64_t nodeId) {
    quarn::Workflow w;
    w.Device.Id = 7;
    w.Device.Label = "Gate";
    auto node = std::make_shared<quarn::WorkflowNode>();
    node->Id = nodeId;
    node->NextAlarmState = true;
    w.Nodes = quarn::WorkflowNodes{node};
    w.Suppression = std::make_shared<quarn::WorkflowSuppression>();
    w.Suppression->Suppressed = true;
    return w;
  }

  // A row inserted directly, created `age` seconds ago on the database's clock.
  int64_t Row(int64_t nodeId, int age, int timeout, const std::string& state,
              const std::string& key, const std::string& data) {
    // An empty `data` is stored as NULL, which is how the "empty" row in the outage test gets no
    // stored workflow.
    Exec(fmt::format(
        "INSERT INTO quarn_alarm_waiting_room (awr_device_id, awr_node_id, awr_created_on, "
        "awr_timeout_seconds, awr_state, awr_alarm_state, awr_workflow) VALUES (7, {}, NOW() - "
        "INTERVAL {} SECOND, {}, '{}', {}, '{}')",
        nodeId, age, timeout, state, data.empty() ? "NULL" : "'" + data + "'", key));
    // Takes the highest id as the one just inserted; 0 if the query fails.
    auto id = Admin().Column("SELECT MAX(awr_id) FROM quarn_alarm_waiting_room");
    return id ? std::stoll(id->at(0)) : 0;
  }

  std::string StateOf(int64_t id) {
    auto state = Admin().Column(
        fmt::format("SELECT awr_state FROM quarn_alarm_waiting_room WHERE awr_id = {}", id));
    // "(none)" stands for a missing row, so a deleted row never looks like a real state.
    return state && !state->empty() ? state->at(0) : "(none)";
  }

  // A stored workflow for row `id`, as CreateSuspendedAlarm writes it.
  static std::string Stored(int64_t nodeId) {
    quarn::Workflow w = Suspended(nodeId);
    return quarn::WriteWorkflow(w);
  }

  void StartPoller(quarn::INotificationService& forward) {
    // Passes every 50 ms keep the waits short; `forward` is captured by reference, so it must
    // outlive the thread until StopPoller joins it.
    poller_ = std::thread([this, &forward] { pollSuspendedAlarms(cfg_, forward, stop_, 50ms); });
  }
  void StopPoller() {
    stop_.Stop();
    if (poller_.joinable()) poller_.join();
  }

  test_support::LogCapture log_;
  base::StopWait stop_;
  std::thread poller_;
};

TEST_F(WaitingRoomTest, CreationStoresOneWaitingRowWithItsOwnId) {
  quarn::Workflow w = Suspended(5);
  // The last column of the expected row is 1 only if awr_created_on is within 2 s of the
  // database's NOW(), that is, set by the database clock at insert.
  auto id = CreateSuspendedAlarm(7, 5, w, "alarm.logic.lda", 300);
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(w.Suppression->Id, *id);  // the caller's shared suppression
  auto row = Admin().Column(fmt::format(
      "SELECT CONCAT_WS('|', awr_device_id, awr_node_id, awr_timeout_seconds, awr_state, "
      "awr_workflow, ABS(TIMESTAMPDIFF(SECOND, awr_created_on, NOW())) <= 2) FROM "
      "quarn_alarm_waiting_room"));
  ASSERT_TRUE(row);
  ASSERT_EQ(row->size(), 1u);
  EXPECT_EQ(row->at(0), "7|5|300|WAITING|alarm.logic.lda|1");
  auto data = Admin().Column("SELECT awr_alarm_state FROM quarn_alarm_waiting_room");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->at(0), quarn::WriteWorkflow(w));
  // The stored JSON must contain the suppression with the new row's id, which it gets only because
  // the id is set before serializing.
  EXPECT_NE(data->at(0).find(fmt::format(R"("suppression":{{"id":{},"suppressed":true}})", *id)),
            std::string::npos);

  quarn::Workflow inter = Suspended(6);
  // The inter-asset variant must store the key INTER_ASSET and a time-out of 60.
  auto interId = CreateInterAssetSuspendedAlarm(7, 6, inter);
  ASSERT_TRUE(interId);
  auto interRow = Admin().Column(fmt::format(
      "SELECT CONCAT_WS('|', awr_workflow, awr_timeout_seconds) FROM quarn_alarm_waiting_room "
      "WHERE awr_id = {}",
      *interId));
  ASSERT_TRUE(interRow);
  EXPECT_EQ(interRow->at(0), "INTER_ASSET|60");
}

TEST_F(WaitingRoomTest, AFailedCreationLeavesNoRow) {
  auto count = [&] {
    auto n = Admin().Column("SELECT COUNT(*) FROM quarn_alarm_waiting_room");
    return n ? n->at(0) : "?";
  };
  // A user that may insert rows but not update them: the insert before the refused update
  // goes too.
  config::Configuration reduced = cfg_;
  // With only SELECT and INSERT, the insert inside the transaction succeeds and the following
  // UPDATE is refused. The count of 0 then shows the insert was rolled back.
  reduced.QuarnDatabaseUrl =
      ReducedUserDsn({{"quarn_alarm_waiting_room", "SELECT, INSERT"}});
  ASSERT_FALSE(reduced.QuarnDatabaseUrl.empty());
  ASSERT_TRUE(storage::db().setup(reduced));
  quarn::Workflow w = Suspended(5);
  auto refused = CreateSuspendedAlarm(7, 5, w, "alarm.logic.lda", 300);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("failed update suspend job: UPDATE command "
                                                 "denied"))
      << refused.error().Text();
  EXPECT_EQ(count(), "0");
  size_t records = 0;
  for (const auto& r : log_.Records()) {
    records += r.value("message", "").starts_with("Could not update job data. UPDATE command "
                                                  "denied")
                   ? 1
                   : 0;
  }
  EXPECT_EQ(records, 1u) << log_.AllText();
  // Restores the pool with the full user before the remaining cases.
  ASSERT_TRUE(storage::db().setup(cfg_));

  quarn::Workflow bare = Suspended(5);
  // With no suppression, creation fails with the bare error and, being refused before any
  // transaction, leaves no row.
  bare.Suppression = nullptr;
  auto none = CreateSuspendedAlarm(7, 5, bare, "alarm.logic.lda", 300);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "workflow has no suppression");
  EXPECT_EQ(count(), "0");

  // While the sticky error is set, creation returns it unwrapped and writes no record.
  storage::db().badState(base::Error("database away"));
  log_.Clear();
  auto sticky = CreateSuspendedAlarm(7, 5, w, "alarm.logic.lda", 300);
  ASSERT_FALSE(sticky);
  EXPECT_EQ(sticky.error().Text(), "database away");
  EXPECT_TRUE(log_.Records().empty()) << log_.AllText();
  EXPECT_EQ(count(), "0");
}

// Trace: a row 90 s old with a time-out of 60 is due (90 > 60), one 30 s old is not, and a fresh
// row with 30 is not. Rows in PROCESSING or COMPLETE are never due, however old, so exactly one id
// is expected.
TEST_F(WaitingRoomTest, DueOnTheDatabasesClockAndOnlyWhileWaiting) {
  struct Case {
    int age, timeout;
    std::string state;
    bool due;
  } cases[] = {
      // Ages stay clear of the timeouts by more than a loaded machine may take between the
      // inserts and the check, as the database's clock goes on meanwhile.
      {30, 60, "WAITING", false},    {90, 60, "WAITING", true}, {3600, 60, "PROCESSING", false},
      {3600, 60, "COMPLETE", false}, {0, 30, "WAITING", false},
  };
  std::vector<int64_t> want;
  for (const Case& c : cases) {
    const int64_t id = Row(1, c.age, c.timeout, c.state, "alarm.logic.lda", Stored(1));
    if (c.due) want.push_back(id);
  }
  auto due = CheckWaitingRoom();
  ASSERT_TRUE(due) << due.error().Text();
  std::vector<int64_t> got;
  for (const auto& r : *due) got.push_back(r.Id);
  EXPECT_EQ(got, want);
  ASSERT_EQ(due->size(), 1u);
  EXPECT_EQ(due->at(0).State, "WAITING");
  EXPECT_EQ(due->at(0).Timeout, 60);
  EXPECT_TRUE(due->at(0).CreatedOn.has_value());
  EXPECT_EQ(due->at(0).AlarmData, Stored(1));
}

TEST_F(WaitingRoomTest, LatestWaitingRowAndTheStateChanges) {
  const int64_t older = Row(2, 30, 60, "WAITING", "alarm.logic.lda", Stored(2));
  const int64_t tieA = Row(2, 10, 60, "WAITING", "alarm.logic.lda", Stored(2));
  // The derived table is needed because MySQL does not let an UPDATE read the table it updates in
  // a plain subquery.
  Exec(
      fmt::format("UPDATE quarn_alarm_waiting_room SET awr_created_on = (SELECT c FROM (SELECT "
                  "awr_created_on AS c FROM quarn_alarm_waiting_room WHERE awr_id = {}) AS t) "
                  "WHERE awr_id = {}",
                  tieA, tieA));
  const int64_t tieB = Row(2, 10, 60, "WAITING", "alarm.logic.lda", Stored(2));
  // Gives tieB exactly tieA's creation time, so only the id can break the tie.
  Exec(
      fmt::format("UPDATE quarn_alarm_waiting_room SET awr_created_on = (SELECT c FROM (SELECT "
                  "awr_created_on AS c FROM quarn_alarm_waiting_room WHERE awr_id = {}) AS t) "
                  "WHERE awr_id = {}",
                  tieA, tieB));
  auto latest = GetLatestWaitingRoomFor(2);
  ASSERT_TRUE(latest) << latest.error().Text();
  ASSERT_EQ(latest->size(), 1u);
  EXPECT_EQ(latest->at(0).Id, tieB);  // the same second as tieA: the higher id
  (void)older;

  // Node 3 has no WAITING row, so the latest lookup is an empty vector, not an error.
  Row(3, 10, 60, "PROCESSING", "alarm.logic.lda", Stored(3));
  Row(3, 10, 60, "COMPLETE", "alarm.logic.lda", Stored(3));
  auto none = GetLatestWaitingRoomFor(3);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(WorkingOnSuspendedAlarm(older));
  EXPECT_EQ(StateOf(older), "PROCESSING");
  ASSERT_TRUE(CompletedSuspendedAlarm(older));
  EXPECT_EQ(StateOf(older), "COMPLETE");
  auto completedOn = Admin().Column(fmt::format(
      "SELECT awr_completed_on IS NOT NULL FROM quarn_alarm_waiting_room WHERE awr_id = {}",
      older));
  ASSERT_TRUE(completedOn);
  EXPECT_EQ(completedOn->at(0), "1");
  // A completed row is never turned back.
  ASSERT_TRUE(WorkingOnSuspendedAlarm(older));
  EXPECT_EQ(StateOf(older), "COMPLETE");
  // An unknown id updates nothing and both calls still succeed.
  EXPECT_TRUE(WorkingOnSuspendedAlarm(999999));
  EXPECT_TRUE(CompletedSuspendedAlarm(999999));

  storage::db().badState(base::Error("database away"));
  log_.Clear();
  auto failed = CheckWaitingRoom();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "failed retrieve waiting alarms: database away");
  auto update = WorkingOnSuspendedAlarm(older);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().Text(), "failed suspend: database away");
  // Exactly two records, in call order: the read's bare message and the update's message with the
  // cause and a trailing newline.
  ASSERT_EQ(log_.Records().size(), 2u);
  EXPECT_EQ(log_.Records()[0].value("message", ""), "Failed to retrieve waiting alarms");
  EXPECT_EQ(log_.Records()[1].value("message", ""), "Could not update alarm flow database away\n");
}

TEST_F(WaitingRoomTest, PollerPublishesDueRowsThroughTheBroker) {
  auto broker = test_support::QuarnBroker::Open();
  ASSERT_TRUE(broker) << broker.error().Text();
  auto lda = test_support::AmqpQueue::Declare();
  auto aal = test_support::AmqpQueue::Declare();
  ASSERT_TRUE(lda && aal);
  ASSERT_TRUE(broker->admin.BindQueue(lda->Name(), "quarn", "alarm.logic.lda"));
  ASSERT_TRUE(broker->admin.BindQueue(aal->Name(), "quarn", "alarm.logic.aal"));

  mq::SupervisedConnection connection(broker->server.Url());
  connection.Start();
  auto forward = quarn::CreateAMQService(*connection);
  // Waits until a send succeeds, so the connection is up before anything is published.
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return connection->Send("quarn", "nobody", "{}").has_value(); }));

  quarn::Workflow w1 = Suspended(1), w2 = Suspended(2);
  // A time-out of 0 makes this row due as soon as the database clock passes its creation time; the
  // inter-asset row is moved 61 s back so that its 60 s time-out has passed.
  auto id1 = CreateSuspendedAlarm(7, 1, w1, "alarm.logic.lda", 0);
  auto id2 = CreateInterAssetSuspendedAlarm(7, 2, w2);
  ASSERT_TRUE(id1 && id2);
  Exec(
      fmt::format("UPDATE quarn_alarm_waiting_room SET awr_created_on = NOW() - INTERVAL 61 "
                  "SECOND WHERE awr_id = {}",
                  *id2));
  // An hour's time-out keeps this row WAITING throughout, showing the poller publishes only due
  // rows.
  const int64_t later = Row(3, 0, 3600, "WAITING", "alarm.logic.lda", Stored(3));

  StartPoller(*forward);
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return StateOf(*id1) == "PROCESSING" && StateOf(*id2) == "PROCESSING"; }));
  StopPoller();
  connection.Stop();

  auto fromLda = broker->admin.Get(lda->Name());
  auto fromAal = broker->admin.Get(aal->Name());
  ASSERT_TRUE(fromLda && *fromLda);
  ASSERT_TRUE(fromAal && *fromAal);
  // Each queue must hold the JSON with its own row's suppression id: lda through its stored key,
  // aal through the INTER_ASSET mapping.
  EXPECT_NE((*fromLda)->find(fmt::format(R"("suppression":{{"id":{},"suppressed":true}})", *id1)),
            std::string::npos)
      << **fromLda;
  EXPECT_NE((*fromAal)->find(fmt::format(R"("suppression":{{"id":{},"suppressed":true}})", *id2)),
            std::string::npos)
      << **fromAal;
  EXPECT_EQ(StateOf(later), "WAITING");
}

// A queue that refuses every message (full, and set to refuse publishes when full): the
// broker never confirms the row's workflow, so the row stays WAITING; once the queue takes
// messages, a later pass hands the workflow on, persistent and as it was stored.
TEST_F(WaitingRoomTest, OnlyARowTheBrokerConfirmedLeavesWaiting) {
  auto broker = test_support::QuarnBroker::Open();
  ASSERT_TRUE(broker) << broker.error().Text();
  auto queue = test_support::AmqpQueue::Declare();  // deleted at the end, whatever it is then
  ASSERT_TRUE(queue) << queue.error().Text();
  const std::string& name = queue->Name();
  ASSERT_TRUE(broker->admin.DeleteQueue(name));
  // x-max-length 0 with reject-publish makes the broker refuse every publish, so nothing is ever
  // confirmed.
  amqp_table_entry_t refuse[2];
  refuse[0].key = amqp_cstring_bytes("x-max-length");
  refuse[0].value.kind = AMQP_FIELD_KIND_I32;
  refuse[0].value.value.i32 = 0;
  refuse[1].key = amqp_cstring_bytes("x-overflow");
  refuse[1].value.kind = AMQP_FIELD_KIND_UTF8;
  refuse[1].value.value.bytes = amqp_cstring_bytes("reject-publish");
  amqp_queue_declare(broker->admin.State(), test_support::AmqpConnection::kChannel,
                     amqp_cstring_bytes(name.c_str()), 0, 0, 0, 0, amqp_table_t{2, refuse});
  ASSERT_EQ(amqp_get_rpc_reply(broker->admin.State()).reply_type, AMQP_RESPONSE_NORMAL);
  const std::string key = "alarm.logic." + name;
  ASSERT_TRUE(broker->admin.BindQueue(name, "quarn", key));

  mq::SupervisedConnection connection(broker->server.Url());
  connection.Start();
  auto forward = quarn::CreateAMQService(*connection);
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return connection->Send("quarn", "nobody", "{}").has_value(); }));
  const int64_t row = Row(1, 120, 60, "WAITING", key, Stored(1));
  base::StopWait onePass;
  onePass.Stop();
  // `onePass` is already stopped, so this call runs exactly one pass and returns.
  pollSuspendedAlarms(cfg_, *forward, onePass);
  EXPECT_EQ(StateOf(row), "WAITING");
  EXPECT_EQ(log_.WithMessage("Could not send suspended alarm along. [could not send message: "
                             "publish refused by broker]")
                .size(),
            1u)
      << log_.AllText();

  ASSERT_TRUE(broker->admin.DeleteQueue(name));
  // A plain queue in its place takes messages, so the next single pass publishes the row and marks
  // it PROCESSING.
  ASSERT_TRUE(broker->admin.DeclareQueue(name));
  ASSERT_TRUE(broker->admin.BindQueue(name, "quarn", key));
  pollSuspendedAlarms(cfg_, *forward, onePass);
  EXPECT_EQ(StateOf(row), "PROCESSING");
  connection.Stop();
  auto got = broker->admin.GetMessage(name);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->body, Stored(1));  // as stored, byte for byte
  EXPECT_EQ((*got)->deliveryMode, std::optional<uint8_t>(2));
}

TEST_F(WaitingRoomTest, PollerWaitsOutABrokerAndADatabaseOutage) {
  const int64_t a = Row(1, 120, 60, "WAITING", "alarm.logic.lda", Stored(1));
  const int64_t b = Row(2, 120, 60, "WAITING", "alarm.logic.lda", Stored(2));
  // Two rows cannot be decoded: one holds invalid JSON and the next holds NULL, since Row() stores
  // an empty string as NULL.
  const int64_t bad = Row(3, 120, 60, "WAITING", "alarm.logic.lda", "{not json");
  const int64_t empty = Row(4, 120, 60, "WAITING", "alarm.logic.lda", "");
  RecordingForward forward;
  forward.refuse = true;
  StartPoller(forward);
  // Broker away: one record per pass, the first row's publish fails, nothing moves.
  ASSERT_TRUE(test_support::WaitUntil([&] { return forward.Calls() >= 3; }));
  forward.refuse = false;
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return StateOf(a) == "PROCESSING" && StateOf(b) == "PROCESSING"; }));
  const size_t sendRecords = log_.WithMessage(
                                     "Could not send suspended alarm along. [could not send "
                                     "message: send channel not setup]")
                                 .size();
  EXPECT_GE(sendRecords, 3u);
  // Only the two decodable rows are ever accepted; the undecodable ones are never handed on.
  EXPECT_EQ(forward.Sent_().size(), 2u);

  // Database away: one warn record a pass, nothing published.
  storage::db().badState(base::Error("database away"));
  // The database failure must give a warn record on each of at least three passes, not stop the
  // poller.
  ASSERT_TRUE(log_.WaitFor(3, [](const nlohmann::json& r) {
    return r.value("message", "") ==
               "Could not retrieving suspended alarms. [failed retrieve waiting alarms: database "
               "away]" &&
           r.value("level", "") == "warn";
  }));
  ASSERT_TRUE(storage::db().setup(cfg_));
  // A row added after the database returns is published on a later pass, as the third send, with
  // INTER_ASSET mapped to alarm.logic.aal.
  const int64_t c = Row(5, 120, 60, "WAITING", "INTER_ASSET", Stored(5));
  ASSERT_TRUE(test_support::WaitUntil([&] { return StateOf(c) == "PROCESSING"; }));
  StopPoller();

  auto sent = forward.Sent_();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].key, "alarm.logic.aal");
  // The unreadable rows stay, each reported once over all the passes.
  EXPECT_EQ(StateOf(bad), "WAITING");
  EXPECT_EQ(StateOf(empty), "WAITING");
  size_t decodeRecords = 0;
  for (const auto& r : log_.Records()) {
    decodeRecords +=
        r.value("message", "").starts_with("Could not decode suspended alarm ") ? 1 : 0;
  }
  // Despite many passes, each undecodable row is reported exactly once, since the set of reported
  // ids lasts for the whole poller run.
  EXPECT_EQ(decodeRecords, 2u) << log_.AllText();
}

}  // namespace
}  // namespace vellord::repo
