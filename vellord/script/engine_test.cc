#include "vellord/script/engine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"
#include "vellord/script/script_fixture_for_test.h"

namespace vellord::script {
namespace {

using namespace std::chrono_literals;

class ScriptEngineTest : public EngineFixture {};

TEST_F(ScriptEngineTest, OneRecordPerFailureAndOneLinePerSuccess) {
  Outcome o = RunScript("x := y");
  EXPECT_EQ(o.error, "Compile Error: unresolved reference 'y'\n\tat (main):1:6");
  auto records = log_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "error");
  EXPECT_EQ(records[0]["engine"], "tengo");
  EXPECT_EQ(records[0]["message"], "Could not execute script. [" + o.error + "]");
  EXPECT_FALSE(records[0].contains("module"));
  EXPECT_EQ(o.executedLine, "");

  log_.Clear();
  const std::string script = "// a secret-looking comment\nx := 1";
  o = RunScript(script);
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(log_.Records().empty());
  EXPECT_EQ(o.executedLine,
            "Executed alarm script (" + std::to_string(script.size()) + " bytes)\n");
  EXPECT_EQ(o.out, "");

  // A file import is not possible; os.exit does not end the process.
  EXPECT_EQ(RunScript("x := import(\"./other\")").error,
            "Compile Error: module './other' not found\n\tat (main):1:6");
  EXPECT_EQ(RunScript("import(\"os\").exit(1)").error,
            "Runtime Error: os.exit is not allowed\n\tat (main):1:1");
}

// The script's own output and the lines of the objects and the module keep program order.
TEST_F(ScriptEngineTest, OutputInProgramOrder) {
  Outcome o = RunScript(
      "fmt := import(\"fmt\"); quarn := import(\"quarn\")\n"
      "fmt.print(\"a\"); quarn.deleteNodeAlarm(); fmt.printf(\"%d\\n\", 1)\n"
      "quarn.createAlarm(alarm); fmt.println(\"b\", \"\\xff\")\n"
      "alarm.Nodes[0].Alarms = [\"z\"]");
  EXPECT_EQ(o.out,
            "aHola ...\n1\nCreate alarm handler\nb\xff\nSetting alarms ....\nBlah [\"z\"]\n");
  EXPECT_EQ(o.error, "Runtime Error: TODO\n\tat (main):4:1");
}

// Nothing a script does ends the process or holds its thread past the bound.
TEST_F(ScriptEngineTest, Robustness) {
  struct Case {
    std::string script;
    std::string error;
  } cases[] = {
      {"for {}", "script run timed out after 200ms"},
      {"times := import(\"times\"); times.sleep(3600 * times.second)",
       "script run timed out after 200ms"},
      {"f := func() { for {} }; f()", "script run timed out after 200ms"},
      // A call of the running function as its last statement reuses its frame, as in the
      // reference interpreter: this recursion never ends and never overflows.
      {"f := func(){ f() }; f()", "script run timed out after 200ms"},
      {"f := func(){ return 1 + f() }; f()", "stack overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    log_.Clear();
    EngineOptions bounded;
    bounded.runBound = 200ms;
    Outcome o = RunScript(c.script, SampleWorkflow(), {}, bounded);
    if (c.error.starts_with("script run")) {
      EXPECT_EQ(o.error, c.error);
    } else {
      EXPECT_EQ(RuntimeText(o.error), c.error) << o.error;
    }
    EXPECT_EQ(log_.WithMessage("Could not execute script. [" + o.error + "]").size(), 1u);
  }
  // The default bound is a minute.
  EXPECT_EQ(EngineOptions{}.runBound, 60s);
}

// Each run has its own interpreter and module: nothing one run made reaches the next, and a
// run leaves nothing behind (the sanitizer build checks for leaks).
TEST_F(ScriptEngineTest, RunsShareNothing) {
  for (int i = 0; i < 100; ++i) {
    Outcome o = RunScript(
        "quarn := import(\"quarn\"); fmt := import(\"fmt\")\n"
        "m := {self: alarm}; m.me = m; n := alarm.Nodes; seen := 1\n"
        "f := quarn.findNode(alarm, \"DOOR\", 1); f.NextAlarmSeverity = \"run\"\n");
    ASSERT_EQ(o.error, "") << i;
  }
  EXPECT_EQ(RunScript("x := seen").error,
            "Compile Error: unresolved reference 'seen'\n\tat (main):1:6");
}

// A stored script cannot end, signal or change the daemon's process, hold its queue in a
// host call, or grow until the daemon dies: each ends as a failed run, and the next message
// is served as usual.
TEST_F(ScriptEngineTest, AScriptCannotEndAlterOrStarveTheDaemon) {
  test_support::TempFolder dir("vellord-fifo");
  const std::string fifo = dir.Path() + "/f";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A second FIFO whose writer (this test) stays and has sent a little: a read of it never ends.
  const std::string endless = dir.Path() + "/g";
  ASSERT_EQ(::mkfifo(endless.c_str(), 0600), 0);
  const int writer = ::open(endless.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "partial", 7), 7);
  const std::string os = "os := import(\"os\"); F := \"" + fifo + "\"; G := \"" + endless + "\"\n";
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string script;
    std::string error;  // the runtime error's text, or the whole error
  } cases[] = {
      {os + "os.exit(0)", "os.exit is not allowed"},
      {os + "os.chdir(\"/\")", "os.chdir is not allowed"},
      {os + "os.open(\"/\").chdir()", "file.chdir is not allowed"},
      {os + "os.setenv(\"PATH\", \"\")", "os.setenv is not allowed"},
      {os + "os.unsetenv(\"PATH\")", "os.unsetenv is not allowed"},
      {os + "os.clearenv()", "os.clearenv is not allowed"},
      {os + "os.find_process(os.getpid()).kill()",
       "process.kill is not allowed for a process the run did not start"},
      {os + "os.find_process(os.getpid()).signal(9)",
       "process.signal is not allowed for a process the run did not start"},
      {os + "os.find_process(os.getppid()).wait()",
       "process.wait is not allowed for a process the run did not start"},
      {os + "x := os.open(F)", "script run timed out after 200ms"},
      {os + "x := os.read_file(F)", "script run timed out after 200ms"},
      {os + "f := os.open_file(F, os.o_rdwr, 0); x := f.read(bytes(1))",
       "script run timed out after 200ms"},
      {os + "x := os.read_file(G)", "script run timed out after 200ms"},
      {os + "x := os.read_file(\"/dev/zero\")", "out of memory"},
      {"s := \"0123456789abcdef\"; for { s += s }", "Runtime Error: out of memory"},
      {"a := []; for { a = append(a, alarm) }", "Runtime Error: out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    log_.Clear();
    // The waits get a short run bound; the growth reaches the memory bound within the usual one.
    EngineOptions options;
    if (c.error.starts_with("script run")) options.runBound = 200ms;
    Outcome o = RunScript(c.script, SampleWorkflow(), {}, options);
    EXPECT_EQ(RuntimeText(o.error), c.error) << o.error;
    EXPECT_EQ(log_.WithMessage("Could not execute script. [" + o.error + "]").size(), 1u);
    EXPECT_TRUE(o.posts.empty());
    Outcome next = RunScript("import(\"quarn\").createAlarm(alarm)");
    EXPECT_EQ(next.error, "");
    EXPECT_EQ(next.posts.size(), 1u);
  }
  EXPECT_EQ(std::filesystem::current_path().string(), cwd);
  EXPECT_NE(std::getenv("PATH"), nullptr);
  EXPECT_EQ(EngineOptions{}.memoryBound, size_t{256} << 20);
  ::close(writer);
}

}  // namespace
}  // namespace vellord::script
