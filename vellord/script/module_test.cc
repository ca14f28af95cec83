/*
 * Unit tests of the quarn module against the fake services of EngineFixture. Each case builds a
 * workflow with SampleWorkflow, runs a script through RunScript, and checks the Outcome: error
 * text, printed output, the named globals and the posts. Many cases then also check the input
 * workflow's own records. The fakes alarms_ and forward_ and the captured log_ belong to the
 * fixture, so an answer set with AnswerCreate, AnswerCreateAfter or AnswerNotify holds for every
 * later run in the same test. The position checks rely on kImport being exactly one line.
 */
#include "vellord/script/module.h"

#include <gtest/gtest.h>

#include <string>

#include "vellord/script/script_fixture_for_test.h"

namespace vellord::script {
namespace {

class QuarnModuleTest : public EngineFixture {};

constexpr std::string_view kImport =
    "quarn := import(\"quarn\"); n := alarm.Nodes[0]; d := alarm.Device\n";

// The parameters take the function first, but the message names the argument before the function,
// matching the interpreter's text.
std::string ArgError(std::string_view fn, std::string_view name, std::string_view expected,
                     std::string_view found) {
  return fmt::format(
      "invalid type for argument '{}' in call to 'user-function:{}': expected "
      "{}, found {}",
      name, fn, expected, found);
}

// Missing arguments, wrong kinds in order, extra arguments ignored.
TEST_F(QuarnModuleTest, ArgumentChecks) {
  // Each call gets a run of its own. An empty error means the run must finish, which is how the
  // cases with extra arguments show that those are ignored. The workflow argument of createAlarm
  // and forwardAlarm is reported under the name 'node'.
  struct Case {
    std::string call;
    std::string error;  // after "Runtime Error: "; "" for none
  } cases[] = {
      {"quarn.searchForNode(d, \"DOOR\")", "index out of bounds"},
      {"quarn.searchForNode(1)", "index out of bounds"},
      {"quarn.searchForNode(alarm, \"DOOR\", 1)",
       ArgError("searchForNode", "device", "TengoWorkflowDevice", "TengoWorkflow")},
      {"quarn.searchForNode(d, 7, 1)", ArgError("searchForNode", "nodeType", "string", "int")},
      {"quarn.searchForNode(d, \"DOOR\", \"1\")",
       ArgError("searchForNode", "nodeNumber", "int", "string")},
      {"quarn.findNode()", "index out of bounds"},
      {"quarn.findNode(alarm, \"DOOR\")", "index out of bounds"},
      {"quarn.findNode(d, \"DOOR\", 1)",
       ArgError("findNode", "alarm", "TengoWorkflow", "TengoWorkflowDevice")},
      {"quarn.findNode(alarm, 7, 1)", ArgError("findNode", "nodeType", "string", "int")},
      {"quarn.findNode(alarm, \"DOOR\", 1.0)", ArgError("findNode", "nodeNumber", "int", "float")},
      {"quarn.findNode(alarm, \"DOOR\", 1, \"extra\", 2)", ""},
      {"quarn.clearNodeAlarms()", "index out of bounds"},
      {"quarn.clearNodeAlarms(alarm)",
       ArgError("clearNodeAlarms", "node", "TengoWorkflowNode", "TengoWorkflow")},
      {"quarn.clearNodeAlarms(n, 1)", ""},
      {"quarn.updateNodeAlarm()", "index out of bounds"},
      {"quarn.updateNodeAlarm(undefined)",
       ArgError("updateNodeAlarm", "node", "TengoWorkflowNode", "undefined")},
      {"quarn.updateNodeAlarm(n)", "index out of bounds"},
      {"quarn.updateNodeAlarm(n, n)",
       ArgError("updateNodeAlarm", "alarm", "TengoWorkflowAlarm", "TengoWorkflowNode")},
      {"quarn.updateNodeAlarm(n, n.Alarms[0], 5)", ""},
      {"quarn.createAlarm()", "index out of bounds"},
      {"quarn.createAlarm(n)",
       ArgError("createAlarm", "node", "TengoWorkflow", "TengoWorkflowNode")},
      {"quarn.createAlarm(alarm, 1)", ""},
      {"quarn.forwardAlarm()", "index out of bounds"},
      {"quarn.forwardAlarm(1, alarm)", ArgError("forwardAlarm", "routingKey", "string", "int")},
      {"quarn.forwardAlarm(\"k\")", "index out of bounds"},
      {"quarn.forwardAlarm(\"k\", {})", ArgError("forwardAlarm", "node", "TengoWorkflow", "map")},
      {"quarn.forwardAlarm(\"k\", alarm, 1)", ""},
      {"quarn.deleteNodeAlarm(n, 0, \"extra\")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Outcome o = RunScript(std::string(kImport) + c.call);
    EXPECT_EQ(RuntimeText(o.error), c.error);
    if (!c.error.empty()) {
      EXPECT_NE(o.error.find("\n\tat (main):2:"), std::string::npos);
    }
  }
  // type_name shows the name each host function is registered under.
  EXPECT_EQ(
      RunScript("quarn := import(\"quarn\"); x := type_name(quarn.findNode)", {"x"}).globals["x"],
      "string \"user-function:findNode\"");
}

TEST_F(QuarnModuleTest, NodeFunctions) {
  // Concatenates the State of each alarm of node `node`, so "ABC" is the first sample node with
  // its three alarms in order. "null" tells an absent list apart from an emptied one, which gives
  // "".
  auto alarmsOf = [](const quarn::Workflow& w, size_t node) {
    std::string states;
    const auto& alarms = (*w.Nodes)[node]->Alarms;
    if (!alarms) return std::string("null");
    for (const auto& a : *alarms) states += a->State;
    return states;
  };
  // deleteNodeAlarm skips the argument checks. A missing or non-int index prints a line and leaves
  // the list as it is, a first argument that is no node does nothing, and only an index outside
  // 0..size-1 fails. Example: deleting index 1 twice takes "ABC" to "AC" and then to "A", since
  // the list closes up after each removal.
  struct Case {
    std::string script;
    std::string out;
    std::string error;  // after "Runtime Error: "
    std::string first;  // the alarm states of the first node afterwards
  } cases[] = {
      {"quarn.deleteNodeAlarm(n, 0)", "", "", "BC"},
      {"quarn.deleteNodeAlarm(n, 2)", "", "", "AB"},
      {"quarn.deleteNodeAlarm(n, 1); quarn.deleteNodeAlarm(n, 1)", "", "", "A"},
      {"quarn.deleteNodeAlarm(n, \"0\")", "no delety delty\n", "", "ABC"},
      {"quarn.deleteNodeAlarm(n)", "no delety delty\n", "", "ABC"},
      {"quarn.deleteNodeAlarm()", "Hola ...\n", "", "ABC"},
      {"quarn.deleteNodeAlarm(alarm, 0)", "", "", "ABC"},
      {"quarn.deleteNodeAlarm(5)", "", "", "ABC"},
      {"quarn.deleteNodeAlarm(n, 3)", "", "index out of bounds", "ABC"},
      {"quarn.deleteNodeAlarm(n, 5)", "", "index out of bounds", "ABC"},
      {"quarn.deleteNodeAlarm(n, -1)", "", "index out of bounds", "ABC"},
      {"quarn.deleteNodeAlarm(alarm.Nodes[1], 0)", "", "index out of bounds", "ABC"},
      {"quarn.clearNodeAlarms(n)", "", "", ""},
      {"quarn.updateNodeAlarm(n, n.Alarms[2])", "", "", "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // A new input per case: a successful delete or clear changes its records, and the next case
    // must start again from "ABC".
    quarn::Workflow input = SampleWorkflow();
    Outcome o = RunScript(std::string(kImport) + c.script, input);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(RuntimeText(o.error), c.error);
    // Checked on the input itself, not through the script, since the functions change the
    // workflow's own records.
    EXPECT_EQ(alarmsOf(input, 0), c.first);
  }
}

TEST_F(QuarnModuleTest, AClearedListIsPostedAsAnEmptyArray) {
  quarn::Workflow input = SampleWorkflow();
  Outcome o = RunScript(
      std::string(kImport) + "quarn.clearNodeAlarms(alarm.Nodes[1]); quarn.createAlarm(alarm)",
      input);
  ASSERT_EQ(o.error, "");
  ASSERT_EQ(o.posts.size(), 1u);
  // The fields before "alarms" pin the match to the TEMP node, whose cleared list is posted as an
  // empty array.
  EXPECT_NE(o.posts[0].find(R"("type":"TEMP","defaultAlarms":true,"alarms":[]})"),
            std::string::npos);
}

// The alarm given is the record itself: it then belongs to both nodes.
TEST_F(QuarnModuleTest, UpdateNodeAlarmSharesTheRecord) {
  quarn::Workflow input = SampleWorkflow();
  Outcome o = RunScript(std::string(kImport) +
                            "t := alarm.Nodes[1]; quarn.updateNodeAlarm(t, n.Alarms[1])\n"
                            "t.Alarms[0].Severity = \"SHARED\"; x := n.Alarms[1].Severity",
                        input, {"x"});
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.globals["x"], "string \"SHARED\"");
  // Compares the shared pointers: both lists hold one record, which is why the write through t is
  // read back through n.
  EXPECT_EQ((*input.Nodes)[1]->Alarms->at(0), (*input.Nodes)[0]->Alarms->at(1));
}

TEST_F(QuarnModuleTest, FindNodeGivesTheFirstMatchLive) {
  quarn::Workflow input = SampleWorkflow();
  Outcome o = RunScript(
      std::string(kImport) +
          "f := quarn.findNode(alarm, \"DOOR\", 1); id := f.Id\n"
          "f.NextAlarmSeverity = \"FOUND\"\n"
          "none := [quarn.findNode(alarm, \"door\", 1), quarn.findNode(alarm, \"DOOR\", 3),"
          " quarn.findNode(alarm, \"TEMP\", 2).Id]",
      input, {"id", "none"});
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.globals["id"], "int 1");
  // "door" in lower case finds nothing, so the type match is case-sensitive; DOOR 3 does not
  // exist, and TEMP 2 is the node with id 2.
  EXPECT_EQ(o.globals["none"], "array [<undefined>, <undefined>, 2]");
  EXPECT_EQ((*input.Nodes)[0]->NextAlarmSeverity, "FOUND");
  // The write landed on the first node's record only; the third node's NextAlarmSeverity is still
  // absent.
  EXPECT_FALSE((*input.Nodes)[2]->NextAlarmSeverity);
  quarn::Workflow bare;
  // A default-built workflow has no nodes, so findNode gives undefined rather than failing.
  EXPECT_EQ(
      RunScript("quarn := import(\"quarn\"); x := quarn.findNode(alarm, \"DOOR\", 1)", bare, {"x"})
          .globals["x"],
      "undefined <undefined>");
}

TEST_F(QuarnModuleTest, Posting) {
  const quarn::Workflow input = SampleWorkflow();
  // Unchanged, the suppression included.
  Outcome o = RunScript("quarn := import(\"quarn\"); quarn.createAlarm(alarm)", input);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.out, "Create alarm handler\n");
  // createAlarm posts the global as it is, suppression included, unlike copy(alarm) in Forwarding.
  EXPECT_EQ(o.posts, (std::vector<std::string>{quarn::WriteWorkflow(input)}));
  EXPECT_NE(o.posts[0].find(R"("suppression":{"id":9,"suppressed":true})"), std::string::npos);

  // Nothing posted is a success too.
  o = RunScript("quarn := import(\"quarn\"); x := 1", input);
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(o.posts.empty());

  // Each post is the record as it is at that moment; a failing second post keeps the first.
  alarms_.AnswerCreateAfter(
      1, quarn::FakeAnswer::Refuse(base::Error("could not perform alarm request: down")));
  o = RunScript(
      "quarn := import(\"quarn\"); quarn.createAlarm(alarm)\n"
      "alarm.Nodes[0].NextAlarmSeverity = \"LOW\"; quarn.createAlarm(alarm)\n"
      "fmt := import(\"fmt\"); fmt.println(\"not reached\")",
      input);
  EXPECT_EQ(o.error,
            "Runtime Error: failed to send alarm: could not perform alarm request: down\n"
            "\tat (main):2:43");
  // The handler line prints before the service is called, so the refused post prints it too.
  EXPECT_EQ(o.out, "Create alarm handler\nCreate alarm handler\n");
  EXPECT_EQ(o.posts, (std::vector<std::string>{quarn::WriteWorkflow(SampleWorkflow())}));
  auto failed = log_.WithMessage(
      "Failed to send alarm to quarnservice. [could not perform alarm request: down]");
  // The refusal is logged exactly once, at error level and without a "module" field.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "error");
  EXPECT_FALSE(failed[0].contains("module"));
}

TEST_F(QuarnModuleTest, MissingServices) {
  const quarn::Workflow input = SampleWorkflow();
  // The last argument false runs the engine without the two services.
  Outcome o =
      RunScript("quarn := import(\"quarn\"); quarn.createAlarm(alarm)", input, {}, {}, false);
  // Column 27 is where the createAlarm call starts. Nothing is printed, so the service check comes
  // before the line createAlarm prints.
  EXPECT_EQ(o.error, "Runtime Error: alarm service required\n\tat (main):1:27");
  EXPECT_EQ(o.out, "");
  // The service check also comes before the argument checks: createAlarm() and forwardAlarm(1)
  // fail with the "required" errors, not with index or type errors.
  o = RunScript("quarn := import(\"quarn\"); quarn.createAlarm()", input, {}, {}, false);
  EXPECT_EQ(RuntimeText(o.error), "alarm service required");
  o = RunScript("quarn := import(\"quarn\"); quarn.forwardAlarm(1)", input, {}, {}, false);
  EXPECT_EQ(RuntimeText(o.error), "forward service required");
  // The functions that need neither still work.
  o = RunScript("quarn := import(\"quarn\"); x := quarn.findNode(alarm, \"TEMP\", 2).Id", input,
                {"x"}, {}, false);
  EXPECT_EQ(o.globals["x"], "int 2");
}

TEST_F(QuarnModuleTest, Forwarding) {
  const quarn::Workflow input = SampleWorkflow();
  Outcome o = RunScript(
      "quarn := import(\"quarn\"); quarn.forwardAlarm(\"alarm.logic.lda\", "
      "copy(alarm))",
      input);
  ASSERT_EQ(o.error, "");
  auto published = forward_.Published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].routingKey, "alarm.logic.lda");
  quarn::Workflow want = SampleWorkflow();
  // copy(alarm) drops the suppression, so the published body is the sample without it.
  want.Suppression.reset();
  EXPECT_EQ(published[0].body, quarn::WriteWorkflow(want));

  forward_.AnswerNotify(
      quarn::FakeAnswer::Refuse(base::Error("could not send message: send channel not setup")));
  // Once the fake refuses, the run fails with the refusal prefixed by "failed to forward alarm: ",
  // and one log line carries it in brackets.
  o = RunScript("quarn := import(\"quarn\"); quarn.forwardAlarm(\"k\", alarm)", input);
  EXPECT_EQ(RuntimeText(o.error),
            "failed to forward alarm: could not send message: send channel not setup");
  EXPECT_EQ(log_.WithMessage("Failed to forward alarm. [could not send message: send channel "
                             "not setup]")
                .size(),
            1u);
}

// A service that throws fails the run; nothing crosses into the interpreter.
TEST_F(QuarnModuleTest, ThrowingServicesFailTheRun) {
  // Both fakes throw from now on. The exception text becomes the run's error instead of escaping
  // the interpreter.
  alarms_.AnswerCreate(quarn::FakeAnswer::Throw());
  forward_.AnswerNotify(quarn::FakeAnswer::Throw());
  EXPECT_EQ(RuntimeText(RunScript("quarn := import(\"quarn\"); quarn.createAlarm(alarm)").error),
            "fake alarm service threw");
  EXPECT_EQ(
      RuntimeText(RunScript("quarn := import(\"quarn\"); quarn.forwardAlarm(\"k\", alarm)").error),
      "fake notification service threw");
  // A plain script still runs on the same fixture afterwards.
  EXPECT_EQ(RunScript("x := 1").error, "");
}

}  // namespace
}  // namespace vellord::script
