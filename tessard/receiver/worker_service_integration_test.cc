// An intake worker on a real MariaDB and the job-server stand-in: messages go in through the
// hand-off as the MQTT client hands them over, and the table and the pushed jobs are read.

#include "tessard/receiver/worker_service.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/virtual_clock.h"
#include "tessard/config/mysql_dsn.h"
#include "tessard/db/database_handle.h"
#include "tessard/db/message_storage_service.h"
#include "tessard/db/message_storage_stub_for_test.h"
#include "tessard/db/message_table.h"
#include "tests/support/faktory_standin/faktory_standin.h"
#include "tests/support/mqtt_publisher.h"
#include "tests/support/mysql_database.h"
#include "tests/support/own_mqtt_broker.h"
#include "tests/support/servers.h"
#include "tests/support/wait.h"

namespace tessard::receiver {
namespace {

using namespace std::chrono_literals;

// The store, with the worker process imitated: right before the intake's guarded update the
// row is moved on with plain SQL (`sql`, with the id bound), as a fast job would.
class FastWorkerStore final : public db::testing::MessageStorageDecorator {
 public:
  // The decorator holds its own database handle, used only to run `sql`.
  FastWorkerStore(db::IMessageStorage& real, base::db::Database db, std::string sql)
      : MessageStorageDecorator(real), db_(std::move(db)), sql_(std::move(sql)) {}
  // The imitation SQL's result is ignored. The real guarded update then finds the row already past
  // state received.
  bool ChangeStateFrom(std::string_view id, dbo::MessageState from, dbo::MessageState to) override {
    (void)db_.Exec(sql_, {id});
    return MessageStorageDecorator::ChangeStateFrom(id, from, to);
  }

 private:
  base::db::Database db_;
  const std::string sql_;
};

// The real store, whose inserts fail while `away` holds.
class AwayWhile final : public db::testing::MessageStorageDecorator {
 public:
  explicit AwayWhile(db::IMessageStorage& real) : MessageStorageDecorator(real) {}
  // Every call is counted, failed ones too. The failure text is a lost connection rather than an
  // unstorable row, so the worker retries it.
  base::Result<std::string> Received(std::string_view s, std::string_view t, std::string_view topic,
                                     std::string_view mt, std::string_view p) override {
    ++calls;
    if (away) return base::Fail(base::Error("failed create: Lost connection to server during query"));
    return MessageStorageDecorator::Received(s, t, topic, mt, p);
  }
  // These are atomic because the test thread sets `away` and reads `calls` while the worker thread
  // uses them.
  std::atomic<bool> away = false;
  std::atomic<int> calls = 0;
};

class TessardIntake : public test_support::MySqlDatabaseTest {
 protected:
  void SetUp() override {
    MySqlDatabaseTest::SetUp();
    // Skips the rest if the database fixture could not be set up.
    if (HasFatalFailure()) return;
    // db_ is built from this handle for the test's own queries before the handle is moved into the
    // store.
    auto db = db::createDatabaseHandle(config::UpdateMySQLDSN(Database().Dsn()), db::kEngineMySql,
                                       {.connections = 2});
    ASSERT_TRUE(db) << db.error().Text();
    db_.emplace(*db);
    // The table must exist before the store or any query uses it.
    ASSERT_TRUE(db::migrateMessageTable(*db_));
    store_.emplace(std::move(*db), clock_);
    ASSERT_TRUE(faktory_.start());
    ::setenv("FAKTORY_URL", faktory_.url().c_str(), 1);
    // Log lines arrive from worker threads while the test reads them, so every access holds mu_.
    base::log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    // The sink is removed first so no late record reaches lines_. The store is released before the
    // handle it was built from.
    base::log::Reset();
    faktory_.stop();
    store_.reset();
    db_.reset();
  }

  // Runs worker 0 over `messages` and waits until it has taken and handled them all.
  void run(db::IMessageStorage& store, const std::vector<std::pair<std::string, std::string>>& messages) {
    // The hand-off has no buffer, so each Send returns only once worker 0 has taken that message.
    WorkerService service(store, clock_);
    MqttJobs jobs;
    std::thread worker([&] { service.Work(0, jobs); });
    for (const auto& [topic, payload] : messages) {
      ASSERT_TRUE(jobs.Send(MqttMessage{mqtt::make_message(topic, payload), MqttMeta{clock_.Now()}}));
    }
    // The hand-off returns once the last message is taken; a further empty batch waits for
    // the worker to come back for more, that is, to finish the last one.
    ASSERT_TRUE(jobs.Send(MqttMessage{mqtt::make_message("iot/up", "x"), MqttMeta{}}));
    // Once closed, Receive gives nothing, Work returns and the join ends. The extra "iot/up"
    // message before it is dropped with a topic record, which is why some tests skip that record.
    jobs.Close();
    worker.join();
  }

  // Lines are parsed without exceptions. A line that is not JSON is discarded, and the rest are
  // kept when their "message" starts with the prefix.
  std::vector<nlohmann::json> records(std::string_view message) {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const std::string& line : lines_) {
      auto r = nlohmann::json::parse(line, nullptr, false);
      if (!r.is_discarded() && r.value("message", "").starts_with(message)) out.push_back(r);
    }
    return out;
  }

  // Connect does not wait for the subscription: probe uplinks go out until one of them is
  // stored, and from then on the server receives what devices send.
  void awaitSubscription(const test_support::MqttServer& mqtt) {
    // Each poll publishes a new probe, so the probe rows and their jobs stay in the database and
    // the job queue. Later checks filter them out by type.
    test_support::MqttPublisher device(mqtt);
    ASSERT_TRUE(test_support::WaitUntil([&] {
      device.Publish("iot/up/probe/subscribed", "{}");
      auto row = db_->QueryRow("SELECT COUNT(*) AS n FROM message WHERE type = 'probe'");
      return row && row->Int("n").value() > 0;
    })) << "no probe uplink reached the intake";
  }

  // Type descending, then message type, puts "sensor" before "meter" and "bsp" before "version".
  // For the first test this gives sensor/bsp, sensor/version, meter/bsp.
  std::vector<base::db::Row> rows() {
    auto r = db_->Query("SELECT * FROM message ORDER BY type DESC, message_type");
    EXPECT_TRUE(r) << r.error().Text();
    return r.value_or(std::vector<base::db::Row>{});
  }

  // The worker's store retries sleep on this clock, and the test reads them back through Sleeps
  // and TakeSleeps.
  base::VirtualClock clock_{1'700'000'000};
  test_support::FaktoryStandin faktory_;
  std::optional<base::db::Database> db_;
  std::optional<db::MessageStorageService> store_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(TessardIntake, EachUplinkIsStoredQueuedAndMarked) {
  // The three messages cover a plain uplink, a version uplink with an extra element, and a binary
  // payload holding a zero byte on a topic with a trailing slash.
  run(*store_, {{"iot/up/sensor/12345", R"({"a":1})"},
                {"iot/up/sensor/12345/version/extra", "null"},
                {"iot/up/meter/777/", std::string("\x01\x00\xff", 3)}});
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 3u);
  const auto jobs = faktory_.state().queue("default");
  ASSERT_EQ(jobs.size(), 3u);
  struct Want {
    std::string type, serial, messageType, job;
  } want[] = {{"sensor", "12345", "bsp", "ParseNBIoTMessage"},
              {"sensor", "12345", "version", "ParseNBIoTVersion"},
              {"meter", "777", "bsp", "DecryptNBIoTMessage"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string id = stored[i].Text("id").value();
    EXPECT_EQ(stored[i].Text("type").value(), want[i].type);
    EXPECT_EQ(stored[i].Text("serial").value(), want[i].serial);
    EXPECT_EQ(stored[i].Text("message_type").value(), want[i].messageType);
    EXPECT_EQ(stored[i].Int("state").value(), 3);
    // Jobs are matched to rows by the id in their only argument, so the queue's order is not
    // relied on.
    auto job = std::find_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j.args[0] == id; });
    ASSERT_NE(job, jobs.end());
    EXPECT_EQ(job->jobtype, want[i].job);
    EXPECT_EQ(job->args, nlohmann::json::array({id}));
    // This equals kJobRetries.
    EXPECT_EQ(job->retry, 3);
    EXPECT_EQ(job->custom, (nlohmann::json{{"jobId", id}, {"serial", want[i].serial},
                                           {"deviceType", want[i].type}}));
  }
  // The payload's bytes, including the zero byte, are stored unchanged.
  EXPECT_EQ(stored[2].Bytes("message_received").value(), std::string("\x01\x00\xff", 3));
  // One connection per message, each ended.
  EXPECT_EQ(faktory_.accepted(), 3u);
  // "0 - " is the worker index at the start of each Received record.
  const auto received = records("0 - Received on ");
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0]["module"], "mqtt-worker");
  EXPECT_EQ(received[0]["worker"], "0");
  EXPECT_EQ(received[0]["serial"], "12345");
}

TEST_F(TessardIntake, WhatCannotBeStoredIsDroppedWithItsRecord) {
  // One topic has too few elements and one payload is empty. Neither leaves a row or a job.
  run(*store_, {{"iot/up/sensor", "{}"}, {"iot/up/sensor/1", ""}});
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(faktory_.state().queue("default").empty());
  // The bracketed topic in the prefix keeps run's own trailing "iot/up" record out of the count.
  ASSERT_EQ(records("Topic did not contain all the information. [iot/up/sensor]").size(), 1u);
  ASSERT_EQ(records("Empty payload body found.").size(), 1u);
  EXPECT_EQ(records("Empty payload body found.")[0]["level"], "warn");
}

// A row that no try could store is refused at once, with one record naming the column;
// the tries (and their waits) are left for a database that is away.
TEST_F(TessardIntake, UplinksThatCanNeverBeStoredAreRefusedAtOnce) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    // Each value is one past its column's limit. The payload is 4097 bytes against 4096, the topic
    // is 14 + 51 = 65 characters against 64, and the message type is 17 characters against 16.
    std::string topic, payload, serial, reason;
  } cases[] = {
      {"iot/up/sensor/2", std::string(4097, 'p'), "2",
       "its payload is longer than the 4096 bytes of its column"},
      {"iot/up/sensor/" + std::string(51, '3'), "{}", std::string(51, '3'),
       "its topic is longer than the 64 characters of its column"},
      {"iot/up/sensor/4/" + std::string(17, 't'), "{}", "4",
       "its message type is longer than the 16 characters of its column"},
      {"iot/up/s/5" + emoji, "{}", "5" + emoji,
       "its serial holds a character outside the connection's 3-byte utf8"},
      {"iot/up/s" + emoji + "/6", "{}", "6",
       "its device type holds a character outside the connection's 3-byte utf8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    {
      // Records are cleared per case so each count covers only that case's run.
      std::lock_guard lock(mu_);
      lines_.clear();
    }
    // A plain uplink follows each refused one to show the worker carries on.
    run(*store_, {{c.topic, c.payload}, {"iot/up/sensor/7", R"({"a":1})"}});
    const auto refused = records("Refusing message from serial ");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["message"], "Refusing message from serial " + c.serial + ": " + c.reason);
    EXPECT_EQ(refused[0]["level"], "error");
    EXPECT_EQ(refused[0]["serial"], c.serial);
    // No retry records and no sleeps show that each refused row got its single try.
    EXPECT_TRUE(records("Failed to store message").empty());
    EXPECT_TRUE(clock_.Sleeps().empty());
  }
  // Only the plain uplink after each was stored and queued.
  const auto stored = rows();
  // Five cases give five rows, all from the plain serial-7 uplink, and five jobs.
  ASSERT_EQ(stored.size(), 5u);
  for (const auto& row : stored) EXPECT_EQ(row.Text("serial").value(), "7");
  EXPECT_EQ(faktory_.state().queue("default").size(), 5u);
}

TEST_F(TessardIntake, JobServerAwayLeavesTheRowReceived) {
  test_support::FaktoryStandin guarded(test_support::StandinOptions{.password = "job-secret"});
  ASSERT_TRUE(guarded.start());
  const std::string url = guarded.url();
  guarded.stop();
  ::setenv("FAKTORY_URL", url.c_str(), 1);
  run(*store_, {{"iot/up/sensor/9", "{}"}});
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  // The row stays received because no job was pushed.
  EXPECT_EQ(stored[0].Int("state").value(), 2);
  const auto failed = records("Failed to connect to Faktory. ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].dump().find("job-secret"), std::string::npos) << failed[0].dump();
}

TEST_F(TessardIntake, RefusedPushLeavesTheRowReceivedWithoutARecord) {
  // The next PUSH is answered with an error. The worker logs nothing at error level for it, and
  // the row stays received.
  faktory_.failNext("PUSH", "ERR refused");
  run(*store_, {{"iot/up/sensor/8", "{}"}});
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Int("state").value(), 2);
  std::lock_guard lock(mu_);
  for (const std::string& line : lines_) {
    // Only run's trailing "iot/up" message produces an error record here.
    if (line.find("Topic did not contain") != std::string::npos) continue;  // run()'s own end
    EXPECT_EQ(line.find("\"level\":\"error\""), std::string::npos) << line;
  }
}

TEST_F(TessardIntake, GuardedUpdateNeverMovesARowBack) {
  // A decryption job that got to state 6, and a version job that completed the row.
  FastWorkerStore decrypted(*store_, *db_, "UPDATE message SET state = 6 WHERE id = ?");
  run(decrypted, {{"iot/up/sensor/5", "{}"}});
  FastWorkerStore completed(*store_, *db_,
                            "UPDATE message SET state = 0, completed_at = NOW(3), "
                            "deleted_at = NOW(3) WHERE id = ?");
  // The second row is completed (state 0 with timestamps) before the guarded update, which must
  // not bring it back.
  run(completed, {{"iot/up/sensor/6/version", R"({"version":"1"})"}});
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  // Both rows have type "sensor", and "bsp" sorts before "version", so serial 5 comes first.
  EXPECT_EQ(stored[0].Text("serial").value(), "5");
  EXPECT_EQ(stored[0].Int("state").value(), 6);
  EXPECT_EQ(stored[1].Text("serial").value(), "6");
  EXPECT_EQ(stored[1].Int("state").value(), 0);
  EXPECT_FALSE(stored[1].IsNull("deleted_at").value());
  // Both jobs were still pushed; only the state update was skipped.
  EXPECT_EQ(faktory_.state().queue("default").size(), 2u);
}

// Through a real broker (one of the test's own, so no other test's uplinks arrive): each
// topic and payload gives its row and its first job. One serial per row tells them apart.
TEST_F(TessardIntake, TopicAndPayloadTableThroughTheBroker) {
  test_support::OwnMqttBroker broker;
  ASSERT_TRUE(broker.Start());
  const auto& mqtt = broker.Server();
  WorkerService intake(*store_, clock_);
  // Two workers share the hand-off, so the table's uplinks may be handled in any order.
  auto server = NewMqttServer([&](int w, MqttJobs& jobs) { intake.Work(w, jobs); },
                              {.Workers = 2, .Broker = mqtt.host, .Port = mqtt.port,
                               .Username = mqtt.user, .Password = mqtt.password,
                               .ClientId = test_support::MqttClientId()});
  ::testing::internal::CaptureStdout();
  server->Connect();
  // Connect's only expected output is one "Connected" line.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Connected\n");
  // Without this wait, uplinks sent before the subscription takes hold would be lost.
  awaitSubscription(mqtt);

  struct Row {
    std::string topic;  // "<serial>" stands for the row's serial
    std::string payload;
    std::string messageType;  // as stored
    std::string job;
  } table[] = {
      {"iot/up/sensor/<serial>", R"({"t":1})", "bsp", "ParseNBIoTMessage"},
      {"iot/up/sensor/<serial>/version", R"({"v":"1"})", "version", "ParseNBIoTVersion"},
      {"iot/up/sensor/<serial>/version", "AAEC", "version", "DecryptNBIoTMessage"},
      {"iot/up/sensor/<serial>/Version", "{}", "Version", "ParseNBIoTMessage"},
      {"iot/up/sensor/<serial>/", R"({"a":1})", "bsp", "ParseNBIoTMessage"},
      {"iot/up/sensor/<serial>/version/extra", R"({"v":"2"})", "version", "ParseNBIoTVersion"},
      {"iot/up/sensor/<serial>", "null", "bsp", "ParseNBIoTMessage"},
      {"iot/up/sensor/<serial>", "[1]", "bsp", "DecryptNBIoTMessage"},
      {"iot/up/sensor/<serial>", R"(  {"a":1}  )", "bsp", "ParseNBIoTMessage"},
      {"iot/up/sensor/<serial>", R"({"a":1} x)", "bsp", "DecryptNBIoTMessage"},
  };
  auto topicOf = [](const Row& row, const std::string& serial) {
    std::string topic = row.topic;
    // Replaces the 8-character "<serial>" placeholder.
    topic.replace(topic.find("<serial>"), 8, serial);
    return topic;
  };
  {
    test_support::MqttPublisher device(mqtt);
    for (size_t i = 0; i < std::size(table); ++i) {
      // Serials s0 to s9 give each table row its own database row.
      device.Publish(topicOf(table[i], "s" + std::to_string(i)), table[i].payload);
    }
  }

  // Counting only "sensor" rows in state 3 leaves out the probe rows from awaitSubscription.
  ASSERT_TRUE(test_support::WaitUntil([&] {
    auto row =
        db_->QueryRow("SELECT COUNT(*) AS n FROM message WHERE type = 'sensor' AND state = 3");
    return row && row->Int("n").value() == static_cast<int64_t>(std::size(table));
  })) << "every row stored, its job pushed and the row marked queued";
  auto jobs = faktory_.state().queue("default");
  // The probes' jobs are removed so the count matches the table.
  std::erase_if(jobs, [](const auto& j) { return j.custom["deviceType"] == "probe"; });
  for (size_t i = 0; i < std::size(table); ++i) {
    const Row& want = table[i];
    const std::string serial = "s" + std::to_string(i);
    SCOPED_TRACE(topicOf(want, serial) + " " + want.payload);
    auto row = db_->QueryRow("SELECT * FROM message WHERE serial = ?", {serial});
    ASSERT_TRUE(row) << row.error().Text();
    EXPECT_EQ(row->Text("type").value(), "sensor");
    EXPECT_EQ(row->Text("message_type").value(), want.messageType);
    EXPECT_EQ(row->Text("topic").value(), topicOf(want, serial));
    EXPECT_EQ(row->Bytes("message_received").value(), want.payload);
    EXPECT_EQ(row->Int("state").value(), 3);
    const std::string id = row->Text("id").value();
    auto job =
        std::find_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j.args[0] == id; });
    ASSERT_NE(job, jobs.end());
    EXPECT_EQ(job->jobtype, want.job);
  }
  EXPECT_EQ(jobs.size(), std::size(table));
}

// The database is away for one uplink's six tries (on the test's clock: waits of 0 to 5 s),
// which is then dropped; the MQTT connection stays up (a lost one would end this process), and
// an uplink sent once the database is back is stored.
TEST_F(TessardIntake, DatabaseAwayDropsOneMessageAfterSixTriesAndKeepsTheConnection) {
  test_support::OwnMqttBroker broker;
  ASSERT_TRUE(broker.Start());
  const auto& mqtt = broker.Server();
  AwayWhile store(*store_);
  WorkerService intake(store, clock_);
  // With a single worker, the second uplink can only be stored if that worker came back from the
  // first one's six tries.
  auto server = NewMqttServer([&](int w, MqttJobs& jobs) { intake.Work(w, jobs); },
                              {.Workers = 1, .Broker = mqtt.host, .Port = mqtt.port,
                               .Username = mqtt.user, .Password = mqtt.password,
                               .ClientId = test_support::MqttClientId()});
  ::testing::internal::CaptureStdout();
  server->Connect();
  awaitSubscription(mqtt);
  // The sleeps and store calls from the probe uplinks are cleared so only the failing uplink's are
  // counted.
  clock_.TakeSleeps();
  store.calls = 0;

  store.away = true;
  test_support::MqttPublisher device(mqtt);
  device.Publish("iot/up/sensor/away", R"({"n":1})");
  ASSERT_TRUE(test_support::WaitUntil([&] {
    return !records("Failed to store message after retries. failed create: Lost "
                    "connection to server during query")
                .empty();
  }));
  // Six calls match kStoreAttempts, since the text is not an unstorable error.
  EXPECT_EQ(store.calls, 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(records("Failed to store message, retry " + std::to_string(i)).size(), 1u);
  }
  // Sleeps are read in milliseconds: one after each failed try, the sixth included.
  EXPECT_EQ(clock_.TakeSleeps(), (std::vector<int64_t>{0, 1000, 2000, 3000, 4000, 5000}));

  store.away = false;
  // This second uplink, with the same serial, is stored and queued once the database is back.
  device.Publish("iot/up/sensor/away", R"({"n":2})");
  ASSERT_TRUE(test_support::WaitUntil([&] {
    auto row = db_->QueryRow(
        "SELECT COUNT(*) AS n FROM message WHERE serial = 'away' AND state = 3");
    return row && row->Int("n").value() == 1;
  }));
  // A lost connection would have written "Connect lost" to standard output and ended the process.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Connected\n")
      << "the connection was lost meanwhile";
}

}  // namespace
}  // namespace tessard::receiver
