#include "vellord/quarn/workflow.h"

#include <string>

#include <gtest/gtest.h>

namespace vellord::quarn {
namespace {

// A workflow's trigger time and device, before its nodes and suppression.
constexpr std::string_view kHead =
    R"({"triggeredOn":"2021-03-04T05:06:07Z","device":{"id":1,"label":"d","type":7})";

std::string withHead(std::string_view rest) {
  return std::string(kHead) + std::string(rest) + "}";
}

// A node as written when only the plain members are present.
constexpr std::string_view kBareNode =
    R"({"id":2,"label":"n","alarmState":false,"number":1,"type":"door","defaultAlarms":null,)"
    R"("alarms":null})";

std::string roundTrip(std::string_view in) {
  auto workflow = ReadWorkflow(in);
  if (!workflow) return "error: " + workflow.error().Text();
  return WriteWorkflow(*workflow);
}

TEST(WorkflowRoundTrip, AbsentValuesKeepTheirOwnForm) {
  const std::string bareNodes = R"(,"nodes":[)" + std::string(kBareNode) + "]";
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"suppression missing", withHead(R"(,"nodes":[])"), withHead(R"(,"nodes":[])")},
      {"suppression null", withHead(R"(,"nodes":[],"suppression":null)"),
       withHead(R"(,"nodes":[])")},
      {"suppression present", withHead(R"(,"nodes":null,"suppression":{"suppressed":true})"),
       withHead(R"(,"nodes":null,"suppression":{"id":0,"suppressed":true})")},
      {"nodes missing", withHead(""), withHead(R"(,"nodes":null)")},
      {"nodes null", withHead(R"(,"nodes":null)"), withHead(R"(,"nodes":null)")},
      {"node without defaultAlarms and alarms",
       withHead(R"(,"nodes":[{"id":2,"label":"n","number":1,"type":"door"}])"),
       withHead(bareNodes)},
      {"alarms null",
       withHead(R"(,"nodes":[{"id":2,"label":"n","number":1,"type":"door","alarms":null}])"),
       withHead(bareNodes)},
      {"alarms empty and defaultAlarms false",
       withHead(R"(,"nodes":[{"alarms":[],"defaultAlarms":false}])"),
       withHead(R"(,"nodes":[{"id":0,"label":"","alarmState":false,"number":0,"type":"",)"
                R"("defaultAlarms":false,"alarms":[]}])")},
      {"revision missing", R"({"device":{"id":1}})",
       R"({"triggeredOn":"0001-01-01T00:00:00Z","device":{"id":1,"label":"","type":0},)"
       R"("nodes":null})"},
      {"revision zero", R"({"device":{"id":1,"revision":0}})",
       R"({"triggeredOn":"0001-01-01T00:00:00Z","device":{"id":1,"label":"","type":0,)"
       R"("revision":0},"nodes":null})"},
      {"empty object", "{}",
       R"({"triggeredOn":"0001-01-01T00:00:00Z","device":{"id":0,"label":"","type":0},)"
       R"("nodes":null})"},
      {"top-level null", "null",
       R"({"triggeredOn":"0001-01-01T00:00:00Z","device":{"id":0,"label":"","type":0},)"
       R"("nodes":null})"},
      {"present zero, false and empty optionals are written",
       withHead(R"(,"nodes":[{"alarmSeverity":"","nextAlarmState":false,)"
                R"("nextAlarmSeverity":"","alarms":[{"severity":"","messageId":0,)"
                R"("messageType":"","time":"2021-03-04T06:06:07+01:00"}]}])"),
       withHead(R"(,"nodes":[{"id":0,"label":"","alarmState":false,"alarmSeverity":"",)"
                R"("nextAlarmState":false,"nextAlarmSeverity":"","number":0,"type":"",)"
                R"("defaultAlarms":null,"alarms":[{"state":"","severity":"",)"
                R"("time":"2021-03-04T06:06:07+01:00","category":"","messageId":0,)"
                R"("messageType":""}]}])")},
      {"alarm without optionals",
       withHead(R"(,"nodes":[{"alarms":[{"state":"ALARM","category":"door"}]}])"),
       withHead(R"(,"nodes":[{"id":0,"label":"","alarmState":false,"number":0,"type":"",)"
                R"("defaultAlarms":null,"alarms":[{"state":"ALARM",)"
                R"("time":"0001-01-01T00:00:00Z","category":"door"}]}])")},
      {"unknown keys dropped at every level",
       R"({"extra":{"deep":[1,{"x":null}]},"triggeredOn":"2021-03-04T05:06:07Z",)"
       R"("device":{"id":1,"label":"d","type":7,"vendor":"x"},)"
       R"("nodes":[{"id":2,"label":"n","number":1,"type":"door","colour":"red"}],"more":1})",
       withHead(bareNodes)},
      {"shuffled order and keys in other letter case",
       R"({"NODES":[{"Type":"door","NUMBER":1,"Label":"n","ID":2}],)"
       R"("Device":{"TYPE":7,"Label":"d","Id":1},"TriggeredOn":"2021-03-04T05:06:07Z"})",
       withHead(bareNodes)},
      {"a later duplicate key wins",
       R"({"triggeredOn":"2020-01-01T00:00:00Z","device":{"id":9,"label":"x","ID":1,)"
       R"("type":7,"Label":"d"},"triggeredOn":"2021-03-04T05:06:07Z","nodes":[{"id":1}],)"
       R"("Nodes":[{"id":2,"label":"n","number":1,"type":"door"}]})",
       withHead(bareNodes)},
      {"suppression written after the nodes",
       R"({"suppression":{"suppressed":true,"id":12},"nodes":[],)"
       R"("triggeredOn":"2021-03-04T05:06:07Z","device":{"id":1,"label":"d","type":7}})",
       withHead(R"(,"nodes":[],"suppression":{"id":12,"suppressed":true})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(roundTrip(c.in), c.out);
  }
}

TEST(WorkflowRoundTrip, TimesKeepTheirOffsetAndLoseTrailingZeros) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2021-03-04T06:06:07+01:00", "2021-03-04T06:06:07+01:00"},
      {"2021-03-04T05:06:07.500Z", "2021-03-04T05:06:07.5Z"},
      {"2021-03-04T05:06:07.123456789Z", "2021-03-04T05:06:07.123456789Z"},
      {"2021-03-04T05:06:07+00:00", "2021-03-04T05:06:07Z"},
      {"2021-03-04T00:36:07-05:30", "2021-03-04T00:36:07-05:30"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string time = std::string("\"") + c.out + "\"";
    EXPECT_EQ(roundTrip(std::string(R"({"triggeredOn":")") + c.in +
                        R"(","nodes":[{"alarms":[{"time":")" + c.in + R"("}]}]})"),
              R"({"triggeredOn":)" + time +
                  R"(,"device":{"id":0,"label":"","type":0},"nodes":[{"id":0,"label":"",)"
                  R"("alarmState":false,"number":0,"type":"","defaultAlarms":null,)"
                  R"("alarms":[{"state":"","time":)" +
                  time + R"(,"category":""}]}]})");
  }
}

TEST(WorkflowRead, WrongTypesFailTheWholeReading) {
  struct Case {
    std::string in;
    const char* error;
  } cases[] = {
      {R"({"device":{"id":"1"}})",
       "invalid workflow: json: Workflow.device.id: cannot unmarshal string into int64"},
      {R"({"device":{"id":1.0}})",
       "invalid workflow: json: Workflow.device.id: cannot unmarshal number 1.0 into int64"},
      {R"({"device":{"type":1e3}})",
       "invalid workflow: json: Workflow.device.type: cannot unmarshal number 1000.0 into int64"},
      {R"({"device":{"revision":9223372036854775808}})",
       "invalid workflow: json: Workflow.device.revision: cannot unmarshal number "
       "9223372036854775808 into int64"},
      {R"({"device":{"id":-9223372036854775809}})",
       "invalid workflow: json: Workflow.device.id: cannot unmarshal number "
       "-9.223372036854776e+18 into int64"},
      {R"({"nodes":[{"id":2.5}]})",
       "invalid workflow: json: Workflow.nodes[0].id: cannot unmarshal number 2.5 into int64"},
      {R"({"nodes":[{"alarmState":"true"}]})",
       "invalid workflow: json: Workflow.nodes[0].alarmState: cannot unmarshal string into bool"},
      {R"({"nodes":[{"nextAlarmState":1}]})",
       "invalid workflow: json: Workflow.nodes[0].nextAlarmState: cannot unmarshal number 1 "
       "into bool"},
      {R"({"nodes":[{},{"alarms":[{"messageId":"5"}]}]})",
       "invalid workflow: json: Workflow.nodes[1].alarms[0].messageId: cannot unmarshal string "
       "into int64"},
      {R"({"nodes":{}})",
       "invalid workflow: json: Workflow.nodes: cannot unmarshal object into []WorkflowNode"},
      {R"({"nodes":[{"alarms":{}}]})",
       "invalid workflow: json: Workflow.nodes[0].alarms: cannot unmarshal object into "
       "[]WorkflowAlarm"},
      {R"({"device":[]})",
       "invalid workflow: json: Workflow.device: cannot unmarshal array into WorkflowDevice"},
      {R"({"suppression":[]})",
       "invalid workflow: json: Workflow.suppression: cannot unmarshal array into "
       "WorkflowSuppression"},
      {R"({"nodes":[null]})",
       "invalid workflow: json: Workflow.nodes[0]: cannot unmarshal null into WorkflowNode"},
      {R"({"nodes":[{"alarms":[{},null]}]})",
       "invalid workflow: json: Workflow.nodes[0].alarms[1]: cannot unmarshal null into "
       "WorkflowAlarm"},
      {R"({"triggeredOn":"2021-03-04T05:06:07"})",
       "invalid workflow: json: Workflow.triggeredOn: invalid RFC 3339 time "
       "\"2021-03-04T05:06:07\""},
      {R"({"triggeredOn":1614834367})",
       "invalid workflow: json: Workflow.triggeredOn: cannot unmarshal number 1614834367 into "
       "Time"},
      {R"({"nodes":[{"alarms":[{"time":"1000-01-01T00:00:00Z"}]}]})",
       "invalid workflow: json: Workflow.nodes[0].alarms[0].time: RFC 3339 time "
       "\"1000-01-01T00:00:00Z\" is out of range"},
      {"[]", "invalid workflow: json: cannot unmarshal array into Workflow"},
      {R"({"device":{"id":1}} x)",
       "invalid workflow: json: parse error at line 1, column 21: syntax error while parsing "
       "value - invalid literal; "
       "expected end of input"},
      {R"({"device":{"id":1})",
       "invalid workflow: json: parse error at line 1, column 19: syntax error while parsing "
       "object - unexpected end of input; expected '}'"},
      {"",
       "invalid workflow: json: parse error at line 1, column 1: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal"},
      {R"({"ignored":)" + std::string(2000, '[') + std::string(2000, ']') + "}",
       "invalid workflow: json: nesting deeper than 1000 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 80));
    auto workflow = ReadWorkflow(c.in);
    ASSERT_FALSE(workflow);
    EXPECT_EQ(workflow.error().Text(), c.error);
  }
}

TEST(WorkflowRead, NullForAPlainFieldLeavesItZeroWithoutAnError) {
  auto workflow = ReadWorkflow(
      R"({"triggeredOn":null,"device":{"id":null,"label":null,"type":null,"revision":null},)"
      R"("nodes":[{"id":null,"alarmState":null,"nextAlarmState":null,"defaultAlarms":null,)"
      R"("alarms":[{"time":null,"messageId":null}]}],"suppression":null,)"
      R"("ignored":)" + std::string(500, '[') + std::string(500, ']') + "}");
  ASSERT_TRUE(workflow) << workflow.error().Text();
  EXPECT_TRUE(workflow->TriggeredOn.IsZero());
  EXPECT_EQ(workflow->Device.Id, 0);
  EXPECT_EQ(workflow->Device.Label, "");
  EXPECT_EQ(workflow->Device.Revision, std::nullopt);
  ASSERT_TRUE(workflow->Nodes);
  ASSERT_EQ(workflow->Nodes->size(), 1u);
  const WorkflowNode& node = *workflow->Nodes->front();
  EXPECT_EQ(node.Id, 0);
  EXPECT_FALSE(node.AlarmState);
  EXPECT_EQ(node.NextAlarmState, std::nullopt);
  EXPECT_EQ(node.DefaultAlarms, std::nullopt);
  ASSERT_TRUE(node.Alarms);
  ASSERT_EQ(node.Alarms->size(), 1u);
  EXPECT_TRUE(node.Alarms->front()->Time.IsZero());
  EXPECT_EQ(node.Alarms->front()->MessageId, std::nullopt);
  EXPECT_EQ(workflow->Suppression, nullptr);
}

TEST(WorkflowAlarmMatch, ComparesOnlyThePendingChange) {
  using Severity = std::optional<std::string>;
  struct Side {
    std::optional<bool> state;
    Severity severity;
  };
  struct Case {
    const char* name;
    Side a, b;
    bool match;
  } cases[] = {
      {"both next states absent, severities differ", {std::nullopt, "CRITICAL"},
       {std::nullopt, "minor"}, true},
      {"both next states absent, one severity", {std::nullopt, "CRITICAL"},
       {std::nullopt, std::nullopt}, true},
      {"only A has a next state", {true, "CRITICAL"}, {std::nullopt, "CRITICAL"}, false},
      {"only B has a next state", {std::nullopt, std::nullopt}, {false, std::nullopt}, false},
      {"different next states", {true, "CRITICAL"}, {false, "CRITICAL"}, false},
      {"severities differ in letter case", {true, "CRITICAL"}, {true, "critical"}, false},
      {"severity on A only", {true, "CRITICAL"}, {true, std::nullopt}, false},
      {"severity on B only", {false, std::nullopt}, {false, "CRITICAL"}, false},
      {"both severities absent", {true, std::nullopt}, {true, std::nullopt}, true},
      {"equal severities", {false, "CRITICAL"}, {false, "CRITICAL"}, true},
      {"empty and absent severity", {true, ""}, {true, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything else differs, and plays no part.
    WorkflowNode a{.Id = 1, .Label = "a", .AlarmState = true, .AlarmSeverity = "CRITICAL",
                   .NextAlarmState = c.a.state, .NextAlarmSeverity = c.a.severity, .Number = 1,
                   .Alarms = WorkflowAlarms{std::make_shared<WorkflowAlarm>()}};
    WorkflowNode b{.Id = 2, .Label = "b", .NextAlarmState = c.b.state,
                   .NextAlarmSeverity = c.b.severity, .Number = 2};
    EXPECT_EQ(a.AlarmMatch(b), c.match);
    EXPECT_EQ(b.AlarmMatch(a), c.match);
  }
}

TEST(WorkflowSharing, AChangeThroughAnyHolderShowsInTheWorkflow) {
  auto read = ReadWorkflow(withHead(
      R"(,"nodes":[{"id":2,"label":"n","number":1,"type":"door","alarms":[{"state":"OK"}]}])"));
  ASSERT_TRUE(read) << read.error().Text();
  auto workflow = std::make_shared<Workflow>(std::move(*read));

  // Another list holding the same node, as a rule's or a script's selection does.
  WorkflowNodes selection{workflow->Nodes->front()};
  selection[0]->Label = "changed";
  selection[0]->NextAlarmState = true;
  std::shared_ptr<WorkflowAlarm> alarm = selection[0]->Alarms->front();
  alarm->Severity = "CRITICAL";

  // The device through an aliasing pointer outlives the caller's handle on the workflow.
  std::shared_ptr<WorkflowDevice> device = SharedDevice(workflow);
  std::weak_ptr<Workflow> watch = workflow;
  workflow.reset();
  EXPECT_FALSE(watch.expired());
  device->Revision = 4;

  EXPECT_EQ(WriteWorkflow(*watch.lock()),
            R"({"triggeredOn":"2021-03-04T05:06:07Z","device":{"id":1,"label":"d","type":7,)"
            R"("revision":4},"nodes":[{"id":2,"label":"changed","alarmState":false,)"
            R"("nextAlarmState":true,"number":1,"type":"door","defaultAlarms":null,)"
            R"("alarms":[{"state":"OK","severity":"CRITICAL",)"
            R"("time":"0001-01-01T00:00:00Z","category":""}]}]})");
  device.reset();
  selection.clear();
  EXPECT_TRUE(watch.expired());
}

TEST(WorkflowWrite, InvalidUtf8IsWrittenAsReplacementCharacters) {
  Workflow workflow;
  workflow.Device.Label = "bad \xC3 byte, cut \xE2\x82 sequence, stray \xFF";
  workflow.Nodes = WorkflowNodes{std::make_shared<WorkflowNode>()};
  workflow.Nodes->front()->Type = "\xED\xA0\x80";  // an encoded surrogate
  std::string out;
  EXPECT_NO_THROW(out = WriteWorkflow(workflow));
  EXPECT_EQ(out,
            "{\"triggeredOn\":\"0001-01-01T00:00:00Z\",\"device\":{\"id\":0,\"label\":"
            "\"bad \xEF\xBF\xBD byte, cut \xEF\xBF\xBD sequence, stray \xEF\xBF\xBD\","
            "\"type\":0},\"nodes\":[{\"id\":0,\"label\":\"\",\"alarmState\":false,"
            "\"number\":0,\"type\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\","
            "\"defaultAlarms\":null,\"alarms\":null}]}");
  // What was written reads back.
  EXPECT_TRUE(ReadWorkflow(out));
}

}  // namespace
}  // namespace vellord::quarn
