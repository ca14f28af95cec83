/*
 * Tests how Compile tells parse errors from compile errors, that empty and definition-only
 * programs act as the identity, that the environment and standard error are shut off, and how runs
 * end. The outputs helper runs one state over a JSON input text. It collects each output as sorted
 * JSON, or as "error: " plus the message. Calling it twice shows that a state restarts cleanly.
 */
#include "tessard/worker/jq/program.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace tessard::worker::jq {
namespace {

std::vector<std::string> outputs(State& state, const std::string& input) {
  std::vector<std::string> out;
  Run run(state, Value(jv_parse(input.c_str())));
  for (Output o = run.Next(); o.kind != Output::kEnd; o = run.Next()) {
    // An output that DumpSorted cannot write, such as {x: nan}, appears as "<not finite>".
    out.push_back(o.kind == Output::kError ? "error: " + o.error
                                           : DumpSorted(o.value).value_or("<not finite>"));
  }
  return out;
}

TEST(TessardJq, ProgramsAreToldApartByWhatStopsThem) {
  struct Case {
    std::string program;
    CompileKind kind;
  } cases[] = {
      {"{", CompileKind::kParseError},
      {".a |", CompileKind::kParseError},
      {"if . then 1", CompileKind::kParseError},
      {R"("\x")", CompileKind::kParseError},
      {"{1:2}", CompileKind::kParseError},
      {"1/0", CompileKind::kParseError},
      {"%", CompileKind::kParseError},
      {R"(import "a" as a; .)", CompileKind::kParseError},
      {"foo", CompileKind::kCompileError},
      {"foo(1)", CompileKind::kCompileError},
      {"$x", CompileKind::kCompileError},
      {"valid(1;2)", CompileKind::kCompileError},
      {"label $f | break $g", CompileKind::kCompileError},
      {R"("is not defined at" | foo)", CompileKind::kCompileError},
      {".a", CompileKind::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ::testing::internal::CaptureStderr();
    // Standard error is captured around Compile, so any text libjq printed itself, instead of
    // passing it to the callback, fails the test.
    const Compiled compiled = Compile(c.program);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "libjq printed for itself";
    EXPECT_EQ(compiled.kind, c.kind) << compiled.messages;
    EXPECT_EQ(compiled.state != nullptr, c.kind == CompileKind::kOk);
    if (c.kind == CompileKind::kOk) continue;
    // Messages must be single lines without the "compile error" summary, because CompileText keeps
    // only first lines and drops the summary.
    EXPECT_TRUE(compiled.messages.starts_with("jq: error")) << compiled.messages;
    EXPECT_EQ(compiled.messages.find('\n'), std::string::npos) << "the program text was quoted";
    EXPECT_EQ(compiled.messages.find("compile error"), std::string::npos) << compiled.messages;
  }
  // Pins the exact first line for an unknown function; it ends before the quoted program text.
  EXPECT_EQ(Compile("foo").messages, "jq: error: foo/0 is not defined at <top-level>, line 1:");
}

TEST(TessardJq, EmptyAndDefinitionOnlyProgramsAreTheIdentity) {
  // The last two programs are definition-only, so they fail to parse behind the $ENV binding and
  // take the bare fallback; "def f: $ENV" shows that this path still yields the identity.
  for (const std::string program :
       {"", "  ", "# c\n", "  # a\n\n\t# b", "def f: 1;", "def f: $ENV; def g: 2;"}) {
    SCOPED_TRACE(program);
    Compiled compiled = Compile(program);
    ASSERT_EQ(compiled.kind, CompileKind::kOk) << compiled.messages;
    // The input keys are out of order, so the expected output {"a":"x","b":[1,2]} shows the
    // re-sort.
    EXPECT_EQ(outputs(*compiled.state, R"({"b":[1,2],"a":"x"})"),
              std::vector<std::string>{R"({"a":"x","b":[1,2]})"});
  }
}

TEST(TessardJq, DefinitionsCannotReachTheEnvironmentOrStandardError) {
  ::setenv("TESSARD_JQ_SECRET", "hunter2", 1);
  // The third program splits "$" from "ENV" with a comment; each program must yield null or 0,
  // never the variable set just above.
  for (const std::string program : {"env.TESSARD_JQ_SECRET", "$ENV.TESSARD_JQ_SECRET",
                                    "$ # c\n ENV.TESSARD_JQ_SECRET", "env | length"}) {
    SCOPED_TRACE(program);
    Compiled compiled = Compile(program);
    ASSERT_EQ(compiled.kind, CompileKind::kOk) << compiled.messages;
    const auto out = outputs(*compiled.state, "{}");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0] == "null" || out[0] == "0") << out[0];
  }
  ::unsetenv("TESSARD_JQ_SECRET");

  // stderr and debug must not write to the process's standard error; the value passes through,
  // then halt_error turns it into an error output whose message is the raw text.
  Compiled loud = Compile(R"("raw text" | stderr | debug | ., halt_error)");
  ASSERT_EQ(loud.kind, CompileKind::kOk) << loud.messages;
  ::testing::internal::CaptureStderr();
  const auto out = outputs(*loud.state, "null");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out, (std::vector<std::string>{R"("raw text")", "error: raw text"}));

  EXPECT_NE(Compile(R"(include "x"; .)").kind, CompileKind::kOk);
  EXPECT_NE(Compile(R"(import "a" as a; .)").kind, CompileKind::kOk);
}

TEST(TessardJq, RunsEndOnceAndErrorsCarryTheirMessage) {
  struct Case {
    std::string program;
    std::vector<std::string> want;
  } cases[] = {
      {"{n:1}, error(\"late\")", {R"({"n":1})", "error: late"}},
      {R"(error({"a":1}))", {R"(error: {"a":1})"}},
      {"empty", {}},
      {"halt", {}},
      {"1, halt, 2", {"1"}},
      {"{x: nan}", {"<not finite>"}},
      {"{x: infinite}", {"<not finite>"}},
      {"{n: 10000000000000000, m: 0.00001}", {R"({"m":1e-05,"n":1e+16})"}},
      {"{b:1, a:{d:1, c:2}}", {R"({"a":{"c":2,"d":1},"b":1})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Compiled compiled = Compile(c.program);
    ASSERT_EQ(compiled.kind, CompileKind::kOk) << compiled.messages;
    EXPECT_EQ(outputs(*compiled.state, "null"), c.want);
    // The same state runs again from the start.
    EXPECT_EQ(outputs(*compiled.state, "null"), c.want);
  }
  Compiled once = Compile("1, 2");
  // After two values the run reports kEnd and keeps reporting it without calling jq_next again.
  jq::Run run(*once.state, Value(jv_null()));
  EXPECT_EQ(run.Next().kind, Output::kValue);
  EXPECT_EQ(run.Next().kind, Output::kValue);
  EXPECT_EQ(run.Next().kind, Output::kEnd);
  EXPECT_EQ(run.Next().kind, Output::kEnd) << "libjq is not asked again";
}

}  // namespace
}  // namespace tessard::worker::jq
