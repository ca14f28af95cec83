/*
 * Tests how scripts see the workflow records bound to the global `alarm`. It covers which fields
 * read back and as which script types, how each object prints, and which writes reach the record
 * and the posted JSON. It also covers which writes are refused and with what runtime error, how
 * the objects compare, test for truth and copy, and how IntegerOf converts script values. Most
 * tests run a script through the fixture's RunScript over SampleWorkflow. They then compare the
 * Outcome's error, printed output, posts, or the named globals rendered as "TYPE VALUE".
 */
#include "vellord/script/objects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "tengo/value.h"
#include "vellord/script/script_fixture_for_test.h"

namespace vellord::script {
namespace {

// Adds nothing to EngineFixture; the tests share its runner, its print sink and its recording
// services through it.
class ScriptObjectsTest : public EngineFixture {};

TEST_F(ScriptObjectsTest, ReadsFollowTheRecords) {
  // Reading a missing name from the workflow (Foo), or from the device a field absent from the
  // sample (Revision), yields undefined rather than an error. Times keep their offset: the trigger
  // 06:06:07+01:00 gives hour 6, and time_unix gives 1614834367, which is 05:06:07 UTC.
  Outcome o = RunScript(
      "times := import(\"times\")\n"
      "state := alarm.AlarmState; unknown := alarm.Foo; revision := alarm.Device.Revision\n"
      "deviceType := alarm.Device.Type; nodeType := alarm.Nodes[0].Type\n"
      "label := alarm.Device.Label; id := alarm.Device.Id\n"
      "hour := times.time_hour(alarm.TriggeredOn); unix := times.time_unix(alarm.TriggeredOn)\n"
      "triggered := alarm.TriggeredOn\n"
      "n := alarm.Nodes[0]; a := n.Alarms[2]\n"
      "nodeRead := [n.Id, n.Number, n.Label, n.AlarmState, n.AlarmSeverity, n.NextAlarmState,"
      " n.NextAlarmSeverity, len(n.Alarms)]\n"
      "pending := [alarm.Nodes[1].NextAlarmState, alarm.Nodes[1].NextAlarmSeverity,"
      " len(alarm.Nodes[1].Alarms)]\n"
      "alarmRead := [a.State, a.Category, a.Severity, a.MessageId, a.MessageType]\n"
      "first := [n.Alarms[0].MessageId, n.Alarms[0].MessageType, n.Alarms[1].Severity]\n"
      "alarmTime := n.Alarms[1].Time\n",
      {"state", "unknown", "revision", "deviceType", "nodeType", "label", "id", "hour", "unix",
       "triggered", "nodeRead", "pending", "alarmRead", "first", "alarmTime"});
  ASSERT_EQ(o.error, "");
  // Node 0 has no pending change, so NextAlarmState and NextAlarmSeverity read undefined. Node 1's
  // null alarm list reads with length 0. The third alarm has no severity, messageId or
  // messageType, so all three read undefined. The second alarm's time keeps its +02:00 offset and
  // its half second.
  const std::map<std::string, std::string> want = {
      {"state", "int 42"},
      {"unknown", "undefined <undefined>"},
      {"revision", "undefined <undefined>"},
      {"deviceType", "int 7"},
      {"nodeType", "string \"DOOR\""},
      {"label", "string \"Dock 7\""},
      {"id", "int 42"},
      {"hour", "int 6"},
      {"unix", "int 1614834367"},
      {"triggered", "time 2021-03-04 06:06:07 +0100 +0100"},
      {"nodeRead", "array [1, 1, \"Door\", true, \"CRITICAL\", <undefined>, <undefined>, 3]"},
      {"pending", "array [true, \"HIGH\", 0]"},
      {"alarmRead", "array [\"C\", \"c3\", <undefined>, <undefined>, <undefined>]"},
      {"first", "array [11, \"t\", \"LOW\"]"},
      {"alarmTime", "time 2021-03-04 05:00:01.5 +0200 +0200"},
  };
  EXPECT_EQ(o.globals, want);
}

// An empty workflow's trigger time prints as year 1 in UTC. `string(alarm)` and `"" + alarm` both
// produce the same bracketed form that println writes. The device's form shows id, type and label
// but no revision.
TEST_F(ScriptObjectsTest, PrintedForms) {
  quarn::Workflow zero;
  zero.Device.Id = 5;
  Outcome o =
      RunScript("fmt := import(\"fmt\"); fmt.println(alarm); x := string(alarm)", zero, {"x"});
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.out, "TengoWorkflow [triggered on=0001-01-01 00:00:00 +0000 UTC]\n");
  auto utc = quarn::ReadWorkflow(R"({"triggeredOn":"2021-03-04T05:06:07Z","device":{}})");
  ASSERT_TRUE(utc);
  EXPECT_EQ(RunScript("x := \"\" + alarm", *utc, {"x"}).globals["x"],
            "string \"TengoWorkflow [triggered on=2021-03-04 05:06:07 +0000 UTC]\"");
  o = RunScript(
      "fmt := import(\"fmt\"); n := alarm.Nodes[0]\n"
      "fmt.println(alarm.Device); fmt.println(n); fmt.println(n.Alarms[1])");
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.out,
            "TengoWorkflowDevice [id=42 type=7 label=Dock 7]\n"
            "TengoWorkflowNode [id=1 type=DOOR number=1]\n"
            "TengoWorkflowAlarm [state=B category=c2 time=2021-03-04 05:00:01.5 +0200 +0200]\n");
}

// A write shows in the posted workflow exactly as the record changes; a refused one changes
// nothing.
TEST_F(ScriptObjectsTest, WritesAndThePostedJson) {
  using Change = std::function<void(quarn::Workflow&)>;
  // Dereferences both the optional node list and the element pointer, so it is only called with
  // indices the sample has.
  auto node = [](quarn::Workflow& w, size_t i) -> quarn::WorkflowNode& { return *(*w.Nodes)[i]; };
  // Always reaches into node 0, the only node of the sample with a non-empty alarm list.
  auto alarm = [&](quarn::Workflow& w, size_t i) -> quarn::WorkflowAlarm& {
    return *(*node(w, 0).Alarms)[i];
  };
  // An empty `change` means the expected workflow stays the sample. A non-empty `error` means the
  // write is refused. Booleans take the script truth of the value: undefined and 0 give false, "x"
  // gives true. String fields take the printed form, so 5 gives "5" and true gives "true".
  // MessageId parses strings and code points, with 'a' giving 97. It truncates floats toward zero,
  // so 2.9 gives 2 and -2.9 gives -2. It refuses NaN, infinities and floats beyond int64, such as
  // 1e300 and 2^63, as well as non-numeric strings such as "1e3".
  struct Case {
    std::string write;
    Change change;
    std::string error;  // after "Runtime Error: "
  } cases[] = {
      {"alarm.Nodes[0].NextAlarmState = undefined",
       [&](quarn::Workflow& w) { node(w, 0).NextAlarmState = false; }, ""},
      {"alarm.Nodes[0].NextAlarmState = \"x\"",
       [&](quarn::Workflow& w) { node(w, 0).NextAlarmState = true; }, ""},
      {"alarm.Nodes[1].NextAlarmState = 0",
       [&](quarn::Workflow& w) { node(w, 1).NextAlarmState = false; }, ""},
      {"alarm.Nodes[0].NextAlarmSeverity = 5",
       [&](quarn::Workflow& w) { node(w, 0).NextAlarmSeverity = "5"; }, ""},
      {"alarm.Nodes[1].NextAlarmSeverity = undefined", {}, "invaid index value type: undefined"},
      {"alarm.Nodes[0].Alarms[0].MessageId = \"12\"",
       [&](quarn::Workflow& w) { alarm(w, 0).MessageId = 12; }, ""},
      {"alarm.Nodes[0].Alarms[2].MessageId = 2.9",
       [&](quarn::Workflow& w) { alarm(w, 2).MessageId = 2; }, ""},
      {"alarm.Nodes[0].Alarms[2].MessageId = -2.9",
       [&](quarn::Workflow& w) { alarm(w, 2).MessageId = -2; }, ""},
      {"alarm.Nodes[0].Alarms[2].MessageId = 'a'",
       [&](quarn::Workflow& w) { alarm(w, 2).MessageId = 97; }, ""},
      {"alarm.Nodes[0].Alarms[2].MessageId = true",
       [&](quarn::Workflow& w) { alarm(w, 2).MessageId = 1; }, ""},
      {"alarm.Nodes[0].Alarms[2].MessageId = \"-9223372036854775808\"",
       [&](quarn::Workflow& w) { alarm(w, 2).MessageId = std::numeric_limits<int64_t>::min(); },
       ""},
      {"alarm.Nodes[0].Alarms[0].MessageId = \"x\"", {}, "invaid index value type: string"},
      {"alarm.Nodes[0].Alarms[0].MessageId = \"1e3\"", {}, "invaid index value type: string"},
      {"alarm.Nodes[0].Alarms[0].MessageId = undefined", {}, "invaid index value type: undefined"},
      {"alarm.Nodes[0].Alarms[0].MessageId = [1]", {}, "invaid index value type: array"},
      {"math := import(\"math\"); alarm.Nodes[0].Alarms[0].MessageId = math.nan()",
       {},
       "invaid index value type: float"},
      {"alarm.Nodes[0].Alarms[0].MessageId = 1e300", {}, "invaid index value type: float"},
      {"alarm.Nodes[0].Alarms[0].MessageId = 9223372036854775808.0",
       {},
       "invaid index value type: float"},
      {"math := import(\"math\"); alarm.Nodes[0].Alarms[0].MessageId = -math.inf(1)",
       {},
       "invaid index value type: float"},
      {"alarm.Nodes[0].Alarms[0].Severity = true",
       [&](quarn::Workflow& w) { alarm(w, 0).Severity = "true"; }, ""},
      {"alarm.Nodes[0].Alarms[1].MessageType = [1, \"x\"]",
       [&](quarn::Workflow& w) { alarm(w, 1).MessageType = "[1, \"x\"]"; }, ""},
      {"alarm.Nodes[0].Alarms[1].Severity = undefined", {}, "invaid index value type: undefined"},
      // Invalid UTF-8 is stored as it is and written with U+FFFD.
      {"alarm.Nodes[0].Alarms[1].Severity = \"bad \\xff\"",
       [&](quarn::Workflow& w) { alarm(w, 1).Severity = "bad \xff"; }, ""},
      {"alarm.Nodes[0].Alarms[1].Severity += \"!\"",
       [&](quarn::Workflow& w) { alarm(w, 1).Severity = "LOW!"; }, ""},
      {"alarm.Nodes[0].Foo = 1", {}, "index out of bounds"},
      {"alarm.Nodes[0].Id = 1", {}, "index out of bounds"},
      {"alarm.Nodes[0][1] = 1", {}, "invalid index type"},
      {"alarm.Nodes[0].Alarms[0].State = \"Z\"", {}, "index out of bounds"},
      {"alarm.Nodes[0].Alarms[0][true] = \"Z\"", {}, "invalid index type"},
      // The array is the script's own: changing it changes no record.
      {"a := alarm.Nodes; a[0] = 1; a = append(a, 2); b := alarm.Nodes[0].Alarms; b[0] = 3",
       {},
       ""},
  };
  // Each case starts from fresh sample workflows, so no write leaks into the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    const quarn::Workflow input = SampleWorkflow();
    quarn::Workflow want = SampleWorkflow();
    // Applies the expected change to `want` only; `input` stays the sample until the script runs
    // over it.
    if (c.change) c.change(want);
    Outcome o =
        RunScript("quarn := import(\"quarn\")\n" + c.write + "\nquarn.createAlarm(alarm)", input);
    if (c.error.empty()) {
      EXPECT_EQ(o.error, "");
      ASSERT_EQ(o.posts.size(), 1u);
      EXPECT_EQ(o.posts[0], quarn::WriteWorkflow(want));
    } else {
      // RuntimeText drops the "Runtime Error: " head and the position, leaving only the error text
      // to compare.
      EXPECT_EQ(RuntimeText(o.error), c.error);
      // A refused write stops the run before createAlarm, so nothing is posted.
      EXPECT_TRUE(o.posts.empty());
    }
    // The caller's records are the run's: what the post showed is what the caller holds.
    EXPECT_EQ(quarn::WriteWorkflow(input), quarn::WriteWorkflow(want));
  }
}

TEST_F(ScriptObjectsTest, WritingAlarmsPrintsAndIsRefused) {
  struct Case {
    std::string value;
    std::string out;
    std::string error;
  } cases[] = {
      {"[1]", "Setting alarms ....\nBlah [1]\n", "TODO"},
      {"[\"x\", alarm.Nodes[0].Alarms[0], [2]]",
       "Setting alarms ....\nBlah [\"x\"]\n"
       "Blah [TengoWorkflowAlarm [state=A category=c1 time=2021-03-04 05:00:00 +0000 UTC]]\n"
       "Blah [[2]]\n",
       "TODO"},
      {"[]", "Setting alarms ....\n", "TODO"},
      {"5", "Setting alarms ....\n", "invaid index value type: int"},
      {"immutable([1])", "Setting alarms ....\n", "invaid index value type: immutable-array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    quarn::Workflow input = SampleWorkflow();
    const std::string before = quarn::WriteWorkflow(input);
    Outcome o = RunScript(
        "fmt := import(\"fmt\"); fmt.println(\"before\")\n"
        "alarm.Nodes[0].Alarms = " +
            c.value + "\nfmt.println(\"after\")",
        input);
    // Only "before" and the assignment's own printing appear, because the run ends at the
    // assignment.
    EXPECT_EQ(o.out, "before\n" + c.out);
    // Position 2:1 is the start of the assignment statement, the script's second line.
    EXPECT_EQ(o.error, "Runtime Error: " + c.error + "\n\tat (main):2:1");
    // Compares the serialized workflow from before and after, so any change to any record would
    // show here.
    EXPECT_EQ(quarn::WriteWorkflow(input), before);
  }
}

// Every error a script author sees, with its position.
TEST_F(ScriptObjectsTest, ErrorTexts) {
  struct Case {
    std::string fragment;
    std::string error;
  } cases[] = {
      {"x := alarm.Device.Foo", "not indexable: string\n\tat (main):1:19"},
      {"x := alarm.Device[1]", "not indexable: int\n\tat (main):1:19"},
      {"x := alarm.Nodes[0].Foo", "not indexable: string\n\tat (main):1:21"},
      {"x := alarm.Nodes[0].Alarms[0].Foo", "not indexable: string\n\tat (main):1:31"},
      {"x := alarm.Nodes[0].Alarms[0][\"Suppression\"]", "not indexable: string\n\tat (main):1:31"},
      {"x := alarm.Nodes[0].DefaultAlarms", "not indexable: string\n\tat (main):1:21"},
      {"x := alarm[1]", "invalid index type: int\n\tat (main):1:12"},
      {"alarm.Nodes = []", "not index-assignable: TengoWorkflow\n\tat (main):1:1"},
      {"alarm.Suppression = 1", "not index-assignable: TengoWorkflow\n\tat (main):1:1"},
      {"alarm.Device.Id = 1", "not index-assignable: TengoWorkflowDevice\n\tat (main):1:1"},
      {"alarm.Device.Foo.x = 1", "not indexable: TengoWorkflowDevice\n\tat (main):1:1"},
      {"n := alarm.Nodes[0]; n.Foo = 1", "index out of bounds\n\tat (main):1:22"},
      {"n := alarm.Nodes[0]; n[1] = 1", "invalid index type\n\tat (main):1:22"},
      {"n := alarm.Nodes[0]; n.NextAlarmSeverity = undefined",
       "invaid index value type: undefined\n\tat (main):1:22"},
      {"a := alarm.Nodes[0].Alarms[0]; a.MessageId = \"x\"",
       "invaid index value type: string\n\tat (main):1:32"},
      {"n := alarm.Nodes[0]; n.Alarms = [1]", "TODO\n\tat (main):1:22"},
      {"x := alarm + 1", "invalid operation: TengoWorkflow + int\n\tat (main):1:6"},
      {"x := 1 + alarm", "invalid operation: int + TengoWorkflow\n\tat (main):1:6"},
      {"x := alarm.Nodes[0] < alarm.Nodes[1]",
       "invalid operation: TengoWorkflowNode < TengoWorkflowNode\n\tat (main):1:6"},
      {"x := alarm.Device - 1", "invalid operation: TengoWorkflowDevice - int\n\tat (main):1:6"},
      {"a := alarm.Nodes[0].Alarms[0]; a += 1",
       "invalid operation: TengoWorkflowAlarm + int\n\tat (main):1:32"},
      {"for x in alarm {}", "not iterable: TengoWorkflow\n\tat (main):1:10"},
      {"for x in alarm.Nodes[0] {}", "not iterable: TengoWorkflowNode\n\tat (main):1:10"},
      {"alarm()", "not callable: TengoWorkflow\n\tat (main):1:1"},
      {"x := len(alarm)",
       "invalid type for argument 'first' in call to 'builtin-function:len': expected "
       "array/string/bytes/map, found TengoWorkflow\n\tat (main):1:6"},
  };
  // Each fragment runs alone over the sample. Read errors point at the index: in "x :=
  // alarm.Device.Foo", column 19 is where Foo begins. Write errors point at the start of the
  // assignment statement: in "n := alarm.Nodes[0]; n.Foo = 1", column 22 is the second `n`.
  // Operator errors point at the start of the expression, column 6.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fragment);
    EXPECT_EQ(RunScript(c.fragment).error, "Runtime Error: " + c.error);
  }
}

TEST_F(ScriptObjectsTest, IdentityTruthAndCopies) {
  // A workflow equals its copy, but node, device and alarm objects compare unequal even to
  // themselves, and copying any of them yields undefined. All four kinds are truthy: `!` gives
  // false and `if n` runs. Two reads of alarm.Nodes give distinct arrays holding the same node
  // objects, so a write through a[0] shows through b[0].
  Outcome o = RunScript(
      "n := alarm.Nodes[0]\n"
      "same := alarm == copy(alarm); nodeSelf := n == n; nodeNe := n != n\n"
      "deviceSelf := alarm.Device == alarm.Device; alarmSelf := n.Alarms[0] == n.Alarms[0]\n"
      "copies := [copy(n), copy(alarm.Device), copy(n.Alarms[0])]\n"
      "truthy := [!alarm, !n, !alarm.Device, !n.Alarms[0], bool(n)]\n"
      "ran := false; if n { ran = true }\n"
      "notWorkflow := [alarm == 1, 1 == alarm, alarm == undefined, alarm == alarm.Device]\n"
      "a := alarm.Nodes; b := alarm.Nodes; sameArray := is_array(a) && a != b\n"
      "a[0].NextAlarmSeverity = \"X\"; through := b[0].NextAlarmSeverity\n"
      "deep := copy([alarm])[0] == alarm\n",
      {"same", "nodeSelf", "nodeNe", "deviceSelf", "alarmSelf", "copies", "truthy", "ran",
       "notWorkflow", "sameArray", "through", "deep"});
  ASSERT_EQ(o.error, "");
  const std::map<std::string, std::string> want = {
      {"same", "bool true"},
      {"nodeSelf", "bool false"},
      {"nodeNe", "bool true"},
      {"deviceSelf", "bool false"},
      {"alarmSelf", "bool false"},
      {"copies", "array [<undefined>, <undefined>, <undefined>]"},
      {"truthy", "array [false, false, false, false, true]"},
      {"ran", "bool true"},
      {"notWorkflow", "array [false, false, false, false]"},
      {"sameArray", "bool true"},
      {"through", "string \"X\""},
      {"deep", "bool true"},
  };
  EXPECT_EQ(o.globals, want);
}

// Equality looks at the device alone: id, label, type and revision.
TEST_F(ScriptObjectsTest, WorkflowsAreEqualByTheirDevice) {
  // Builds a workflow that has only a device, so equality can be checked field by field.
  auto workflow = [](int64_t id, std::string label, int64_t type, std::optional<int64_t> rev) {
    auto w = std::make_shared<quarn::Workflow>();
    w->Device = quarn::WorkflowDevice{id, std::move(label), type, rev};
    return tengo::New<TengoWorkflow>(w);
  };
  // Has no revision; an explicit revision of 0 must still count as different from an absent one.
  const tengo::Value base = workflow(1, "a", 7, std::nullopt);
  struct Case {
    tengo::Value other;
    bool equal;
  } cases[] = {
      {workflow(1, "a", 7, std::nullopt), true},
      {workflow(2, "a", 7, std::nullopt), false},
      {workflow(1, "b", 7, std::nullopt), false},
      {workflow(1, "a", 8, std::nullopt), false},
      {workflow(1, "a", 7, 0), false},
      {tengo::Value(), false},
      {tengo::Value::Int(1), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Undefined and an int are never equal to a workflow.
    EXPECT_EQ(base.As<tengo::HostObject>()->Equals(cases[i].other), cases[i].equal);
  }
  // Equal revisions, like absent ones, do not break equality.
  EXPECT_TRUE(workflow(1, "a", 7, 3).As<tengo::HostObject>()->Equals(workflow(1, "a", 7, 3)));
}

// A copy shares the original's node objects, so the severity written through `c` shows in both
// posts. Only the copy's post drops the suppression, and the key is missing from its JSON entirely
// rather than written as null.
TEST_F(ScriptObjectsTest, ACopyHasTheSameNodesAndNoSuppression) {
  quarn::Workflow input = SampleWorkflow();
  Outcome o = RunScript(
      "quarn := import(\"quarn\"); c := copy(alarm)\n"
      "c.Nodes[0].NextAlarmSeverity = \"LOW\"\n"
      "quarn.createAlarm(c); quarn.createAlarm(alarm)",
      input);
  ASSERT_EQ(o.error, "");
  ASSERT_EQ(o.posts.size(), 2u);
  quarn::Workflow want = SampleWorkflow();
  (*want.Nodes)[0]->NextAlarmSeverity = "LOW";
  // The second post is the original `alarm`, which keeps its suppression.
  EXPECT_EQ(o.posts[1], quarn::WriteWorkflow(want));
  want.Suppression.reset();
  EXPECT_EQ(o.posts[0], quarn::WriteWorkflow(want));
  EXPECT_EQ(o.posts[0].find("suppression"), std::string::npos);
}

// IntegerOf keeps ints and truncates floats toward zero. It accepts -2^63 exactly but refuses
// 2^63, NaN and infinities. Chars give their code point and bools give 0 or 1. Strings are parsed
// whole, allowing a leading '+' but no spaces and nothing beyond int64. Undefined gives no value.
TEST(ScriptConversions, Integers) {
  struct Case {
    tengo::Value v;
    std::optional<int64_t> want;
  } cases[] = {
      {tengo::Value::Int(-3), -3},
      {tengo::Value::Float(-2.9), -2},
      {tengo::Value::Float(-9223372036854775808.0), std::numeric_limits<int64_t>::min()},
      {tengo::Value::Float(9223372036854775808.0), std::nullopt},
      {tengo::Value::Float(std::nan("")), std::nullopt},
      {tengo::Value::Float(std::numeric_limits<double>::infinity()), std::nullopt},
      {tengo::Value::Char(0x20AC), 0x20AC},
      {tengo::Value::Bool(false), 0},
      {tengo::NewString("+12"), 12},
      {tengo::NewString(" 12"), std::nullopt},
      {tengo::NewString("9223372036854775808"), std::nullopt},
      {tengo::Value(), std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(IntegerOf(cases[i].v), cases[i].want);
  }
}

}  // namespace
}  // namespace vellord::script
