// The device alarm handler against MariaDB (the platform's table of scripts), template files,
// the platform played on loopback behind the real QuarnAlarmService, and once through the
// connection manager and RabbitMQ.

#include <amqp.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/stdout_lines.h"
#include "tests/support/amqp_broker.h"
#include "tests/support/amqp_control.h"
#include "tests/support/http_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/servers.h"
#include "tests/support/wait.h"
#include "vellord/config/config.h"
#include "vellord/device_alarm_fixture_for_test.h"
#include "vellord/device_alarm_handler.h"
#include "vellord/mq/fakes_for_test.h"
#include "vellord/mq/supervised_connection_for_test.h"
#include "vellord/storage/platform_storage_fixture_for_test.h"

namespace vellord {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAlarmPath = "/quarnservice/iot/handle/alarm";

// A script that marks its first node with `label` and posts the workflow.
std::string Posting(std::string_view label) {
  return fmt::format(
      "quarn := import(\"quarn\")\nalarm.Nodes[0].NextAlarmSeverity = \"{}\"\n"
      "quarn.createAlarm(alarm)\n",
      label);
}

std::string WorkflowOf(int64_t type, std::optional<int64_t> revision) {
  return fmt::format(
      R"({{"triggeredOn":"2021-03-04T06:06:07+01:00","device":{{"id":42,"label":"Dock",)"
      R"("type":{}{}}},"nodes":[{{"id":1,"label":"Door","alarmState":false,"number":1,)"
      R"("type":"DOOR","defaultAlarms":null,"alarms":null}}]}})",
      type, revision ? fmt::format(R"(,"revision":{})", *revision) : "");
}

using testing::Sequence;

class DeviceAlarmMySqlTest : public testing::PlatformStorageTest {
 protected:
  void SetUp() override {
    PlatformStorageTest::SetUp();
    if (HasFatalFailure()) return;
    platform_.Route("POST", std::string(kAlarmPath), [](const test_support::PeerRequest&) {
      return test_support::JsonResponse(200, R"({"result":null,"rc":0,"rm":"","src":""})");
    });
    ASSERT_TRUE(platform_.Start());
    alarms_ = std::make_unique<quarn::QuarnAlarmService>(platform_.URL(), "quarn_iotd",
                                                         "0123456789abcdef0123456789abcdef");
    ctx_ = HandlerContext{.alarmService = alarms_.get(), .forwardService = nullptr};
    base::SetPrintSink([](std::string_view) {});
    log_.Clear();
  }

  void TearDown() override {
    base::SetPrintSink({});
    platform_.Stop();
    PlatformStorageTest::TearDown();
  }

  void UseScriptDir(const std::string& dir) { templates_.UseScriptDir(dir); }
  void Template(const std::string& name, const std::string& text) { templates_.Write(name, text); }
  // A stored script; an absent revision or script is NULL.
  void Stored(int64_t type, std::optional<int64_t> revision, std::optional<std::string> script) {
    Exec(fmt::format(
        "INSERT INTO quarn_device_alarm_logic (dal_name, dal_device_type, "
        "dal_revision, dal_script) VALUES ('s', {}, {}, {})",
        type, revision ? std::to_string(*revision) : "NULL", script ? quoted(*script) : "NULL"));
  }

  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'' || c == '\\') out += c;
      out += c;
    }
    return out + "'";
  }

  // Handles `body` with delivery tag 7 (what the handler returns in last_); the labels the
  // run posted, in order.
  std::vector<std::string> Handle(const std::string& body) {
    const size_t before = platform_.Requests().size();
    last_ = handle_device_alarm(ctx_, channel_, mq::DeliveryOf(body, 7, "alarm.logic.dal"));
    std::vector<std::string> labels;
    auto requests = platform_.Requests();
    for (size_t i = before; i < requests.size(); ++i) {
      auto json = nlohmann::json::parse(requests[i].body.value_or("null"));
      labels.push_back(json["nodes"][0].value("nextAlarmSeverity", "(none)"));
    }
    return labels;
  }

  testing::ScriptTemplates templates_;
  test_support::LogCapture log_;
  test_support::HttpPeer platform_;
  std::unique_ptr<quarn::QuarnAlarmService> alarms_;
  HandlerContext ctx_;
  mq::RecordingChannel channel_;
  base::Status last_;
};

TEST_F(DeviceAlarmMySqlTest, ScriptChoice) {
  struct Row {
    std::optional<int64_t> revision;
    std::optional<std::string> script;
  };
  struct Case {
    std::string name;
    std::vector<Row> rows;
    std::optional<int64_t> revision;
    bool typeFile;  // "dal-<type>.script" posts "FILE"
    std::string ran;
  } cases[] = {
      {"no row of its revision: the last without one",
       {{1, Posting("R1")}, {2, Posting("R2")}, {{}, Posting("N1")}, {{}, Posting("N2")}},
       3,
       true,
       "N2"},
      {"revisions only: the type's file",
       {{1, Posting("R1")}, {2, Posting("R2")}},
       3,
       true,
       "FILE"},
      {"revisions only, no type file: the default",
       {{1, Posting("R1")}, {2, Posting("R2")}},
       3,
       false,
       "DEFAULT"},
      {"no rows: the default even with a type file", {}, 3, true, "DEFAULT"},
      {"no revision: the third of three",
       {{1, Posting("R1")}, {{}, Posting("N1")}, {2, Posting("R2")}},
       {},
       true,
       "R2"},
      {"two of its revision: the first",
       {{5, Posting("first")}, {5, Posting("second")}},
       5,
       true,
       "first"},
      {"a NULL script: the type's file", {{1, Posting("R1")}, {{}, {}}}, {}, true, "FILE"},
  };
  Template("dal-default.script", Posting("DEFAULT"));
  int64_t type = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++type;
    for (const Row& r : c.rows) Stored(type, r.revision, r.script);
    if (c.typeFile) Template(fmt::format("dal-{}.script", type), Posting("FILE"));
    EXPECT_EQ(Handle(WorkflowOf(type, c.revision)), (std::vector<std::string>{c.ran}));
  }
  EXPECT_EQ(channel_.Calls(), std::vector<std::string>(std::size(cases), "ack 7"));
}

TEST_F(DeviceAlarmMySqlTest, RecordSequencesAndAcknowledgement) {
  const std::string dir = templates_.Dir();
  Stored(7, 1, Posting("R1"));
  Stored(8, {}, "quarn := import(\"quarn\"); quarn.createAlarm(alarm); x := y.z");
  Stored(9, {}, "quarn := import(\"quarn\"); quarn.createAlarm(alarm)\nx := 1 + \"a\" * 2");
  Template("dal-default.script", Posting("DEFAULT"));

  // The type's file is missing: on to the default, which runs.
  EXPECT_EQ(Handle(WorkflowOf(7, 3)), (std::vector<std::string>{"DEFAULT"}));
  auto records = Sequence(log_);
  ASSERT_EQ(records.size(), 5u);
  records.resize(4);  // the fifth is the platform client's record of its post
  EXPECT_EQ(records, (std::vector<std::string>{
                         "debug dal Read script from [" + dir + "/dal-7.script]",
                         "warn - Could not read default script for device type [dal-7.script]",
                         "warn - Could not read default script for device type [7]",
                         "debug dal Read script from [" + dir + "/dal-default.script]"}));
  EXPECT_EQ(channel_.Calls(), (std::vector<std::string>{"ack 7"}));

  // A script that fails to compile: two records, no post, handed back.
  log_.Clear();
  EXPECT_TRUE(Handle(WorkflowOf(8, {})).empty());
  auto failed = log_.Records();
  ASSERT_EQ(failed.size(), 2u);
  for (const auto& r : failed) {
    EXPECT_TRUE(r.value("message", "")
                    .starts_with("Could not execute script. [Compile Error: unresolved reference "
                                 "'y'\n\tat (main):1:"))
        << r.dump();
    EXPECT_EQ(r["level"], "error");
    EXPECT_FALSE(r.contains("module"));
  }
  EXPECT_EQ(failed[0]["engine"], "tengo");
  EXPECT_FALSE(failed[1].contains("engine"));

  // A script that posts and then fails: the post stays made, the message handed back.
  log_.Clear();
  EXPECT_EQ(Handle(WorkflowOf(9, {})), (std::vector<std::string>{"(none)"}));
  EXPECT_EQ(log_.WithMessage("Could not execute script. [Runtime Error: invalid operation: "
                             "string * int\n\tat (main):2:10]")
                .size(),
            2u);
  EXPECT_EQ(channel_.Calls(), (std::vector<std::string>{"ack 7", "hand back 7", "hand back 7"}));

  // The default file is missing too.
  std::filesystem::remove(dir + "/dal-default.script");
  log_.Clear();
  EXPECT_TRUE(Handle(WorkflowOf(10, {})).empty());
  EXPECT_EQ(Sequence(log_),
            (std::vector<std::string>{
                "debug dal Read script from [" + dir + "/dal-default.script]",
                "warn - Could not read default script for device type [dal-default.script]",
                "error - Error reading default script"}));
  ASSERT_FALSE(last_);
  EXPECT_EQ(last_.error().Text(), "could not read script: open " + dir +
                                      "/dal-default.script: No such file or directory");
  EXPECT_EQ(channel_.Calls(),
            (std::vector<std::string>{"ack 7", "hand back 7", "hand back 7", "hand back 7"}));
}

TEST_F(DeviceAlarmMySqlTest, Files) {
  // An empty default script runs, posts nothing and is acknowledged.
  Template("dal-default.script", "");
  EXPECT_TRUE(Handle(WorkflowOf(7, {})).empty());
  EXPECT_EQ(channel_.Calls(), (std::vector<std::string>{"ack 7"}));

  // No directory set: the built-in one, whose default file is not there in the tests.
  UseScriptDir("");
  log_.Clear();
  EXPECT_TRUE(Handle(WorkflowOf(7, {})).empty());
  EXPECT_EQ(log_.Records().at(0)["message"],
            "Read script from [/etc/quarn/vellord/templates/dal-default.script]");
  EXPECT_EQ(log_.WithMessage("Error reading default script").size(), 1u);
  EXPECT_EQ(channel_.Calls(), (std::vector<std::string>{"ack 7", "hand back 7"}));
}

TEST_F(DeviceAlarmMySqlTest, AFailedFetchHandsTheMessageBack) {
  Stored(7, {}, Posting("R"));
  // The count still works; the fetch of the rows fails.
  Exec("ALTER TABLE quarn_device_alarm_logic CHANGE dal_script dal_text TEXT NULL");
  auto st = handle_device_alarm(ctx_, channel_, mq::DeliveryOf(WorkflowOf(7, {}), 7));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("failed fetch script: failed retrieve script: "))
      << st.error().Text();
  EXPECT_EQ(Sequence(log_), (std::vector<std::string>{"error - Failed to retrieve script for 7"}));
  EXPECT_EQ(channel_.Calls(), (std::vector<std::string>{"hand back 7"}));
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(DeviceAlarmMySqlTest, APlatformDownFailsTheScriptAndHandsTheMessageBack) {
  Template("dal-default.script", Posting("DEFAULT"));
  platform_.Stop();
  EXPECT_TRUE(Handle(WorkflowOf(7, {})).empty());
  EXPECT_TRUE(last_);
  EXPECT_EQ(channel_.Calls(), (std::vector<std::string>{"hand back 7"}));
  size_t executions = 0, sends = 0;
  for (const auto& r : log_.Records()) {
    const std::string message = r.value("message", "");
    executions += message.starts_with(
        "Could not execute script. [Runtime Error: failed to send alarm: could not perform "
        "alarm request: ");
    sends += message.starts_with(
        "Failed to send alarm to quarnservice. [could not perform alarm request: ");
  }
  EXPECT_EQ(executions, 2u);
  EXPECT_EQ(sends, 1u);
}

// The queue's messages waiting for a consumer, from a passive declare; -1 when it fails.
int64_t Ready(test_support::AmqpConnection& admin, const std::string& queue) {
  amqp_queue_declare_ok_t* ok =
      amqp_queue_declare(admin.State(), test_support::AmqpConnection::kChannel,
                         amqp_cstring_bytes(queue.c_str()), 1, 0, 0, 0, amqp_empty_table);
  return ok == nullptr ? -1 : static_cast<int64_t>(ok->message_count);
}

// Through the connection manager and the broker: the consumer of a queue of the test's own,
// bound with the routing key of the device alarm queue.
class DeviceAlarmBrokerMySqlTest : public DeviceAlarmMySqlTest {
 protected:
  void SetUp() override {
    DeviceAlarmMySqlTest::SetUp();
    if (HasFatalFailure()) return;
    auto broker = test_support::QuarnBroker::Open();
    ASSERT_TRUE(broker) << broker.error().Text();
    broker_.emplace(std::move(*broker));
    queue_ = test_support::UniqueName("device-alarm");
    connection_.emplace(broker_->server.Url());
    (*connection_)->AddDurableConsumer("quarn", queue_, "alarm.logic.dal",
                                       DeviceAlarmHandler(ctx_));
    connection_->Start();
    // Declared and bound once a message for the key is routed.
    ASSERT_TRUE(
        test_support::WaitUntil([&] { return bool(test_support::AmqpQueueMessages(queue_)); }));
  }
  void TearDown() override {
    if (connection_) {
      connection_->Stop();
      EXPECT_TRUE(test_support::AmqpDeleteQueue(queue_));
    }
    DeviceAlarmMySqlTest::TearDown();
  }

  // Ready and unacknowledged messages of the queue, as "ready/unacknowledged".
  std::string Counts() {
    auto all = test_support::AmqpQueueMessages(queue_);
    const int64_t ready = Ready(broker_->admin, queue_);
    if (!all) return all.error().Text();
    return fmt::format("{}/{}", ready, *all - ready);
  }

  std::optional<test_support::QuarnBroker> broker_;
  std::string queue_;
  std::optional<mq::SupervisedConnection> connection_;
};

TEST_F(DeviceAlarmBrokerMySqlTest, AcknowledgedOnlyAfterAScriptThatRan) {
  Template("dal-default.script", "quarn := import(\"quarn\"); quarn.createAlarm(alarm)");
  Template("dal-9.script", "quarn := import(\"quarn\"); quarn.createAlarm(alarm); x := 1 / 0");
  Stored(9, 1, "unused");  // type 9 has rows, none of them chosen: its file runs

  const std::string good = WorkflowOf(7, {});
  // A message routed to no queue is refused: the binding is not there yet.
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return bool(broker_->admin.Publish("quarn", "alarm.logic.dal", good)); }));
  ASSERT_TRUE(platform_.WaitForRequests(1));
  auto good_wf = quarn::ReadWorkflow(good);
  ASSERT_TRUE(good_wf);
  EXPECT_EQ(platform_.Requests()[0].body, quarn::WriteWorkflow(*good_wf));
  EXPECT_TRUE(test_support::WaitUntil([&] { return Counts() == "0/0"; })) << Counts();

  // A script that posts and then fails: the message is handed back after its pause, with the
  // connection up, and runs (and posts) again; it is never acknowledged.
  const std::string failing = WorkflowOf(9, 3);
  ASSERT_TRUE(broker_->admin.Publish("quarn", "alarm.logic.dal", failing));
  ASSERT_TRUE(platform_.WaitForRequests(3, 30s));
  auto failing_wf = quarn::ReadWorkflow(failing);
  ASSERT_TRUE(failing_wf);
  EXPECT_EQ(platform_.Requests()[1].body, quarn::WriteWorkflow(*failing_wf));
  EXPECT_EQ(platform_.Requests()[2].body, platform_.Requests()[1].body);
  EXPECT_EQ(test_support::AmqpQueueMessages(queue_).value_or(-1), 1);
}

}  // namespace
}  // namespace vellord
