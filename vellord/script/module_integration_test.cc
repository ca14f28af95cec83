// The module functions that reach real servers: searchForNode through the platform database
// (MariaDB), forwardAlarm through the connection manager (RabbitMQ).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "vellord/mq/publishing_fixture_for_test.h"
#include "vellord/script/script_fixture_for_test.h"
#include "vellord/storage/db_wrapper.h"
#include "vellord/storage/platform_storage_fixture_for_test.h"

namespace vellord::script {
namespace {

using namespace std::chrono_literals;

class SearchForNodeMySqlTest : public vellord::testing::PlatformStorageTest {
 protected:
  void SetUp() override {
    PlatformStorageTest::SetUp();
    // After a fatal failure in the base setup there is no usable database, so the inserts are
    // skipped.
    if (HasFatalFailure()) return;
    // Node rows name severities by these ids. Row 100 reads back as AlarmState true, AlarmSeverity
    // "LOW" (id 1), NextAlarmState false and NextAlarmSeverity "CRITICAL" (id 2).
    Exec("INSERT INTO quarn_alarm_severity VALUES (1, 'LOW'), (2, 'CRITICAL')");
    // Device 42: DOOR 1 with both severities, DOOR 2 with NULL states and no severity, TEMP 3
    // whose next severity id names no row.
    Exec(
        "INSERT INTO quarn_node VALUES (100, 42, 1, 'DOOR', 'Door', 1, 1, 0, 2), "
        "(101, 42, 2, 'DOOR', 'Door 2', NULL, NULL, NULL, NULL), "
        "(102, 42, 3, 'TEMP', 'Temp', 0, NULL, 1, 99), "
        "(103, 43, 1, 'DOOR', 'Other device', 1, NULL, 1, NULL)");
  }

  ScriptRunner engine_;
};

TEST_F(SearchForNodeMySqlTest, GivesADetachedNodeFromTheRow) {
  quarn::Workflow input = SampleWorkflow();
  const std::string before = quarn::WriteWorkflow(input);
  // f returns the node's fields as an array, or undefined when nothing is found. Row 103 has the
  // same type and number as DOOR 1 but belongs to device 43, so it is never returned for device
  // 42. NULL states read as false, and TEMP 3's next severity 99 reads as undefined because no
  // severity row has that id. "x" shows that the workflow's own DOOR 1 kept no severity, so the
  // change to n reached no record of the workflow.
  Outcome o = engine_.RunScript(
      "quarn := import(\"quarn\"); d := alarm.Device\n"
      "f := func(t, n) { x := quarn.searchForNode(d, t, n); if is_undefined(x) { return x }\n"
      "  return [x.Id, x.Number, x.Type, x.Label, x.AlarmState, x.AlarmSeverity,"
      " x.NextAlarmState, x.NextAlarmSeverity, len(x.Alarms)] }\n"
      "door := f(\"DOOR\", 1); bare := f(\"DOOR\", 2); temp := f(\"TEMP\", 3)\n"
      "none := [f(\"DOOR\", 9), f(\"TEMP\", 1)]\n"
      "n := quarn.searchForNode(d, \"DOOR\", 1); n.NextAlarmSeverity = \"CHANGED\"\n"
      "x := quarn.findNode(alarm, \"DOOR\", 1).NextAlarmSeverity\n"
      "quarn.clearNodeAlarms(n); quarn.createAlarm(alarm)",
      input, {"door", "bare", "temp", "none", "x"});
  ASSERT_EQ(o.error, "");
  const std::map<std::string, std::string> want = {
      {"door", "array [100, 1, \"DOOR\", \"Door\", true, \"LOW\", false, \"CRITICAL\", 0]"},
      {"bare", "array [101, 2, \"DOOR\", \"Door 2\", false, <undefined>, false, <undefined>, 0]"},
      {"temp", "array [102, 3, \"TEMP\", \"Temp\", false, <undefined>, true, <undefined>, 0]"},
      {"none", "array [<undefined>, <undefined>]"},
      {"x", "undefined <undefined>"},
  };
  EXPECT_EQ(o.globals, want);
  // The node found belongs to no workflow: changing it changed nothing posted.
  EXPECT_EQ(quarn::WriteWorkflow(input), before);
  // The single post is the workflow as it was before the run.
  EXPECT_EQ(o.posts, (std::vector<std::string>{before}));
}

TEST_F(SearchForNodeMySqlTest, ADatabaseErrorEndsTheRun) {
  storage::Init();  // the sticky "not initialized"
  Outcome o = engine_.RunScript(
      "quarn := import(\"quarn\"); x := quarn.searchForNode(alarm.Device, "
      "\"DOOR\", 1)",
      SampleWorkflow());
  // Column 32 is where the searchForNode call starts; the database text is wrapped in "failed
  // retrieve node: ".
  EXPECT_EQ(o.error, "Runtime Error: failed retrieve node: not initialized\n\tat (main):1:32");
  // The log names the node as device-type-number, here 42-DOOR-1.
  EXPECT_EQ(
      engine_.log_.WithMessage("Failed to retrieve node for 42-DOOR-1. not initialized").size(),
      1u);
}

// One publish through the real connection manager and broker.
class ForwardAlarmAmqpTest : public vellord::testing::PublishingTest {};

TEST_F(ForwardAlarmAmqpTest, PublishesTheWorkflowWithTheKey) {
  ScriptRunner fixture;
  // The service is built on the connection before Start.
  auto forward = quarn::CreateAMQService(**connection_);
  connection_->Start();
  const std::string script =
      "quarn := import(\"quarn\"); alarm.Nodes[1].NextAlarmSeverity = \"FORWARDED\"\n"
      "quarn.forwardAlarm(\"" +
      key_ + "\", copy(alarm))";
  const quarn::Workflow input = SampleWorkflow();
  base::Status ran = base::Fail(base::Error("not run"));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Execute fails as long as the publishing channel is not set up. The run is retried with a new
  // engine every 50ms for up to 20s, and ran keeps the last failure for the assertion message.
  while (std::chrono::steady_clock::now() < deadline) {
    TengoScriptingEngine engine(forward.get(), &fixture.alarms_);
    ran = engine.Execute(script, input);
    if (ran) break;
    std::this_thread::sleep_for(50ms);  // until the publishing channel is set up
  }
  // Stopped before any assertion can return early, so the connection is never left running.
  connection_->Stop();
  ASSERT_TRUE(ran) << ran.error().Text();

  // The outer result is the admin call and the inner optional is whether a message was there.
  auto got = broker_->admin.Get(queue_->Name());
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(*got);
  quarn::Workflow want = SampleWorkflow();
  (*want.Nodes)[1]->NextAlarmSeverity = "FORWARDED";
  // copy(alarm) drops the suppression, so the expected body has none.
  want.Suppression.reset();
  EXPECT_EQ(**got, quarn::WriteWorkflow(want));
}

}  // namespace
}  // namespace vellord::script
