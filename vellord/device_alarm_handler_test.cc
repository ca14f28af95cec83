// The device alarm handler without servers: bodies that do not read, the database away, the
// template files and the run of a script, over recording fakes.

#include "vellord/device_alarm_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/stdout_lines.h"
#include "tests/support/log_capture.h"
#include "vellord/config/config.h"
#include "vellord/device_alarm_fixture_for_test.h"
#include "vellord/mq/fakes_for_test.h"
#include "vellord/quarn/fakes_for_test.h"
#include "vellord/storage/db_wrapper.h"

namespace vellord {
namespace {

// A workflow of device type 7 with no revision. With no database it never gets past the script
// count.
constexpr std::string_view kWorkflow =
    R"({"triggeredOn":"2021-03-04T05:06:07Z","device":{"id":42,"label":"Dock","type":7},)"
    R"("nodes":[{"id":1,"label":"Door","alarmState":false,"number":1,"type":"DOOR",)"
    R"("defaultAlarms":null,"alarms":null}]})";

using testing::Sequence;

class DeviceAlarmHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Left uninitialised, so every repository call fails with "not initialized" and a handled
    // workflow stops at the script count before any file is read.
    storage::Init();  // the database is not there: "not initialized"
    // Printed output is swallowed during each test. The empty sink in TearDown restores the normal
    // output.
    base::SetPrintSink([](std::string_view) {});
    // Both services are recording fakes, so posts are checked through alarms_.Posts() instead of a
    // server.
    ctx_ = HandlerContext{.alarmService = &alarms_, .forwardService = &forward_};
  }
  void TearDown() override {
    base::SetPrintSink({});
  }

  void UseScriptDir(const std::string& dir) { templates_.UseScriptDir(dir); }
  void Template(const std::string& name, const std::string& text) { templates_.Write(name, text); }

  testing::ScriptTemplates templates_;
  test_support::LogCapture log_;
  quarn::RecordingAlarmService alarms_;
  quarn::RecordingNotificationService forward_;
  mq::RecordingChannel channel_;
  HandlerContext ctx_;
};

// Each body fails in quarn::ReadWorkflow. The handler must log one error, return the cause
// prefixed with "could not parse message: ", and hand the delivery back with tag 3, posting
// nothing.
TEST_F(DeviceAlarmHandlerTest, BodiesThatDoNotReadAreLeftAlone) {
  struct Case {
    std::string body;
    std::string cause;
  } cases[] = {
      {"",
       "invalid workflow: json: parse error at line 1, column 1: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal"},
      {"not json",
       "invalid workflow: json: parse error at line 1, column 2: syntax error while "
       "parsing value - invalid literal"},
      {R"({"device":{"id":"42"}})",
       "invalid workflow: json: Workflow.device.id: cannot unmarshal string into int64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    log_.Clear();
    // The log is cleared per case, so Sequence sees only that case's record.
    auto st = handle_device_alarm(ctx_, channel_, mq::DeliveryOf(c.body, 3, "alarm.logic.dal"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "could not parse message: " + c.cause);
    EXPECT_EQ(Sequence(log_),
              (std::vector<std::string>{"error - Could not read message. [" + c.cause + "]"}));
  }
  // channel_ is never cleared, so the calls pile up to one hand-back per case.
  EXPECT_EQ(channel_.Calls(), std::vector<std::string>(std::size(cases), "hand back 3"));
  EXPECT_TRUE(alarms_.Posts().empty());
}

TEST_F(DeviceAlarmHandlerTest, ADatabaseAwayHandsTheMessageBack) {
  Template("dal-default.script", "quarn := import(\"quarn\"); quarn.createAlarm(alarm)");
  auto st = handle_device_alarm(ctx_, channel_, mq::DeliveryOf(std::string(kWorkflow)));
  ASSERT_FALSE(st);
  // The default template exists but is never reached, because the count fails first. The expected
  // call shows the delivery handed back with tag 1.
  EXPECT_EQ(st.error().Text(), "failed fetch script: failed count device scripts: not initialized");
  EXPECT_EQ(channel_.Calls(), (std::vector<std::string>{"hand back 1"}));
  EXPECT_TRUE(alarms_.Posts().empty());
}

// readScript is called directly. Successful reads log only the debug line with the full path, and
// an empty file yields an empty string, not a failure.
TEST_F(DeviceAlarmHandlerTest, ReadScriptFromTheTemplateDirectory) {
  Template("dal-7.script", "x := 7");
  Template("empty.script", "");
  // A directory named like a script passes the open but fails the read, which gives the "Is a
  // directory" cause below.
  std::filesystem::create_directory(templates_.Dir() + "/dal-8.script");
  const std::string dir = templates_.Dir();
  EXPECT_EQ(readScript("dal-7.script"), "x := 7");
  EXPECT_EQ(readScript("empty.script"), "");
  EXPECT_EQ(Sequence(log_),
            (std::vector<std::string>{"debug dal Read script from [" + dir + "/dal-7.script]",
                                      "debug dal Read script from [" + dir + "/empty.script]"}));

  struct Case {
    std::string name;
    std::string cause;
  } failures[] = {
      {"dal-9.script", "open " + dir + "/dal-9.script: No such file or directory"},
      {"dal-8.script", "read " + dir + "/dal-8.script: Is a directory"},
  };
  // Each failure logs the debug path, then the warning naming the file alone, and wraps the cause
  // in "could not read script: ".
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    auto text = readScript(c.name);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().Text(), "could not read script: " + c.cause);
    EXPECT_EQ(Sequence(log_),
              (std::vector<std::string>{
                  "debug dal Read script from [" + dir + "/" + c.name + "]",
                  "warn - Could not read default script for device type [" + c.name + "]"}));
  }

  // A directory ending in "/" gives "//"; none at all is the built-in one, read at each use.
  UseScriptDir(dir + "/");
  // Only the first record is checked, the debug line showing the path exactly as built.
  log_.Clear();
  EXPECT_EQ(readScript("dal-7.script"), "x := 7");
  EXPECT_EQ(log_.Records().at(0)["message"], "Read script from [" + dir + "//dal-7.script]");
  // An empty setting falls back to the built-in directory on this very call. The default file is
  // absent there in tests, so the read fails.
  UseScriptDir("");
  log_.Clear();
  EXPECT_FALSE(readScript("dal-default.script"));
  EXPECT_EQ(log_.Records().at(0)["message"],
            "Read script from [/etc/quarn/vellord/templates/dal-default.script]");
}

// handle is exercised without a channel: a clean run posts the workflow once and logs nothing.
TEST_F(DeviceAlarmHandlerTest, HandleRunsTheScriptAndLogsAFailureTwice) {
  auto workflow = quarn::ReadWorkflow(kWorkflow);
  ASSERT_TRUE(workflow);
  EXPECT_TRUE(handle("quarn := import(\"quarn\"); quarn.createAlarm(alarm)", &forward_, &alarms_,
                     *workflow));
  EXPECT_EQ(alarms_.Posts(), (std::vector<std::string>{quarn::WriteWorkflow(*workflow)}));
  EXPECT_TRUE(log_.Records().empty());

  // A compile error comes back from Execute. handle logs it once and the engine also logs it, with
  // an "engine" field, which gives two records.
  auto failed = handle("x := y", &forward_, &alarms_, *workflow);
  ASSERT_FALSE(failed);
  // Column 6 of "x := y" is where the unresolved y stands.
  const std::string cause = "Compile Error: unresolved reference 'y'\n\tat (main):1:6";
  EXPECT_EQ(failed.error().Text(), "device alarm script failed: " + cause);
  auto records = log_.WithMessage("Could not execute script. [" + cause + "]");
  // The first record comes from the engine, the second from handle. Neither carries a module,
  // unlike readScript's debug line.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["engine"], "tengo");
  EXPECT_FALSE(records[1].contains("engine"));
  for (const auto& r : records) {
    EXPECT_EQ(r["level"], "error");
    EXPECT_FALSE(r.contains("module"));
  }
}

}  // namespace
}  // namespace vellord
