/*
 * Runs whole scripts through Script and testing::RunScript, then checks their printed output and
 * error texts. The areas covered are host globals and converted host values, module maps, runtime
 * errors for what would otherwise crash, parallel runs, abort from another thread, exceptions
 * thrown by host functions, host times, and growth of arrays and strings in place. Several tests
 * pass a callback that adds globals or modules before compiling. Others call Compile, Run, Get and
 * Abort directly. The abort tests use AbortLater, whose thread calls Abort after a delay and is
 * joined before the status is checked.
 */
#include "tengo/script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <span>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tengo/host_value.h"
#include "tengo/objects.h"
#include "tengo/testing.h"
#include "tengo/value_ops.h"

namespace tengo {
namespace {

using testing::RunScript;

TEST(ScriptTest, GlobalsAddedByTheHost) {
  // The callback adds the global before compilation, so the script sees alarm as already declared:
  // it may read it and reassign it, even with a value of another type, but may not declare it
  // again with := at top level.
  auto add = [](Script& s, ModuleMap&) { s.Add("alarm", NewString("a1")); };
  // The output a11 is the string a1 followed by the int 1 printed after the reassignment.
  EXPECT_EQ(RunScript("fmt := import(\"fmt\"); fmt.print(alarm); alarm = 1; fmt.print(alarm)", add).out, "a11");
  EXPECT_EQ(RunScript("alarm := 1", add).error, "Compile Error: 'alarm' redeclared in this block\n\tat (main):1:1");
  // Inside a function := opens a new scope, so shadowing the host global compiles and runs with no
  // error.
  EXPECT_EQ(RunScript("f := func() { alarm := 2; return alarm }; x := f()", add).error, "");
}

TEST(ScriptTest, HostValuesConvert) {
  auto add = [](Script& s, ModuleMap&) {
    // A null host value becomes undefined, which println prints as <undefined>.
    s.Add("n", ToValue(nullptr));
    s.Add("i", ToValue(42));
    s.Add("f", ToValue(1.5));
    s.Add("b", ToValue(true));
    s.Add("e", ToValue(base::Error("boom")));
    s.Add("l", ToValue(std::vector<Value>{ToValue("x"), ToValue(int64_t{2})}));
    // Bytes inside a map print bare (raw), while the strings in the array print quoted.
    s.Add("m", ToValue(std::map<std::string, Value>{{"k", BytesValue("raw")}}));
    // The time is built from whole seconds since the Unix epoch and prints in UTC.
    s.Add("t", TimeValueOf(std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(1614834367))));
  };
  EXPECT_EQ(RunScript("fmt := import(\"fmt\")\nfmt.println([n, i, f, b, e, l, m, t])", add).out,
            "[<undefined>, 42, 1.5, true, error: \"boom\", [\"x\", 2], {k: raw}, "
            "2021-03-04 05:06:07 +0000 UTC]\n");
}

// `x = append(x, v)` grows in place only when nothing else holds the array.
TEST(ScriptTest, AppendToItselfKeepsOtherHoldersUnchanged) {
  // x and y share one array, so append must not write into it; inside f the local a is the only
  // holder. The last line checks that append on a non-array fails at the call's column.
  testing::RunResult r = RunScript(
      "fmt := import(\"fmt\")\nx := [1]; y := x; x = append(x, 2); fmt.print(x, y)\n"
      "f := func() { a := []; for i := 0; i < 3; i++ { a = append(a, i) }; return a }; fmt.print(f())\n"
      "z := 5; z = append(z, 1)");
  // y still prints [1] because the append on x did not reach the shared array, while f's loop
  // still builds [0, 1, 2].
  EXPECT_EQ(r.out, "[1, 2][1][0, 1, 2]");
  EXPECT_EQ(r.error,
            "Runtime Error: invalid type for argument 'first' in call to 'builtin-function:append': "
            "expected array, found int\n\tat (main):4:13");
}

TEST(ScriptTest, ReadsGlobalsBackAfterARun) {
  Script s("x := 1 + 2; y := [x, \"s\"]");
  // Compile gives either a handle to the compiled program or an error whose Text holds the
  // message.
  auto c = s.Compile();
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  ASSERT_TRUE((*c)->Run().has_value());
  // Get reads a global's value after Run; a name the script never declared, such as z, gives an
  // empty optional.
  std::optional<Value> x = (*c)->Get("x");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->AsInt(), 3);
  EXPECT_EQ(TypeName(*(*c)->Get("y")), "array");
  EXPECT_FALSE((*c)->Get("z").has_value());
}

TEST(ScriptTest, ModuleMapsAndFileImports) {
  auto modules = [](Script&, ModuleMap& m) {
    // A builtin module is given as named attributes; once imported it also has __module_name__ and
    // cannot be assigned into, as the next check shows.
    m.AddBuiltin("quarn", {{"version", NewString("1")}});
    // A source module is compiled from script text; here it exports a function, so the imported
    // value itself is callable.
    m.AddSource("twice", "export func(x) { return x * 2 }");
  };
  EXPECT_EQ(RunScript("fmt := import(\"fmt\"); q := import(\"quarn\"); t := import(\"twice\")\n"
                      "fmt.print(q.version, q.__module_name__, t(21))",
                      modules)
                .out,
            "1quarn42");
  EXPECT_EQ(RunScript("q := import(\"quarn\"); q.version = 2", modules).error,
            "Runtime Error: not index-assignable: immutable-map\n\tat (main):1:23");
  // File imports are off unless the host turns them on.
  EXPECT_EQ(RunScript("x := import(\"./x\")").error, "Compile Error: module './x' not found\n\tat (main):1:6");
  // Modules added by the callback exist only in that run's map, so without the callback quarn is
  // unknown.
  EXPECT_EQ(RunScript("x := import(\"quarn\")").error, "Compile Error: module 'quarn' not found\n\tat (main):1:6");
}

TEST(ScriptTest, CrashesOfTheReferenceAreRuntimeErrors) {
  // Each case pairs a script with the error prefix it must produce; an empty want means the run
  // must finish with no error, as in the bytes(-1) and delete-while-iterating cases.
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"x := 1 / 0", "Runtime Error: integer divide by zero\n\tat (main):1:6"},
      {"x := 5; x %= 0", "Runtime Error: integer divide by zero\n\tat (main):1:9"},
      {"f := func(n) { return 1 + f(n + 1) }; f(0)", "Runtime Error: stack overflow"},
      {"m := {}; m.self = m; s := string(m)", "Runtime Error: stack overflow\n\tat (main):1:27"},
      {"a := [0]; a[0] = a; b := a == a", "Runtime Error: stack overflow\n\tat (main):1:26"},
      {"a := [0]; a[0] = a; b := copy(a)", "Runtime Error: stack overflow\n\tat (main):1:26"},
      {"len = 5", "Compile Error: cannot assign to builtin 'len'\n\tat (main):1:1"},
      {"x := bytes(-1); if x != undefined { y := 1 / 0 }", ""},
      {"m := {a: 1, b: 2}; for k, v in m { delete(m, \"b\"); if k == \"b\" && v != undefined { x := 1 / 0 } }", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    std::string err = RunScript(c.src).error;
    // Comparing only a prefix lets a want omit any lines after it; because an empty want matches
    // every text, the next check requires the error to be empty for those cases.
    EXPECT_EQ(err.substr(0, std::string(c.want).size()), c.want);
    if (*c.want == '\0') {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(ScriptTest, TwoRunsOnTwoThreads) {
  // Every i from 0 to 199999 becomes a decimal string, so sum is 10*1 + 90*2 + 900*3 + 9000*4 +
  // 90000*5 + 100000*6 = 1088890.
  const char* src = "sum := 0; for i := 0; i < 200000; i++ { s := \"\" + i; sum += len(s) }";
  // Each thread compiles and runs its own Script; if either step fails, out stays 0 and the checks
  // below fail.
  auto run = [&](int64_t* out) {
    Script s(src);
    auto c = s.Compile();
    if (!c || !(*c)->Run()) return;
    *out = (*c)->Get("sum")->AsInt();
  };
  int64_t a = 0, b = 0;
  // Two runs at the same time must not disturb each other: both must reach the same total.
  std::thread t1(run, &a), t2(run, &b);
  t1.join();
  t2.join();
  EXPECT_EQ(a, 1088890);
  EXPECT_EQ(a, b);
}

TEST(ScriptTest, AbortFromAnotherThreadEndsTheRun) {
  // The endless loop can end only through Abort, which the stopper calls after 20 ms while Run
  // loops on this thread.
  Script s("for { }");
  auto c = s.Compile();
  ASSERT_TRUE(c.has_value());
  // The raw pointer stays valid because c outlives the stopper, which is joined before c leaves
  // scope.
  Compiled* compiled = c->get();
  std::thread stopper([compiled] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    compiled->Abort();
  });
  base::Status st = compiled->Run();
  stopper.join();
  ASSERT_FALSE(st.has_value());
  // The abort is reported at the loop's position, 1:1.
  EXPECT_EQ(st.error().Text(), "Runtime Error: script aborted\n\tat (main):1:1");
  // The library stays usable.
  EXPECT_EQ(RunScript("x := 1").error, "");
}

// Aborts `compiled` from another thread after `after`; joined by the destructor.
class AbortLater {
 public:
  // The thread starts at construction, so the delay is already counting down when the owner calls
  // Run on its next line.
  AbortLater(Compiled* compiled, std::chrono::milliseconds after)
      : thread_([compiled, after] {
          std::this_thread::sleep_for(after);
          compiled->Abort();
        }) {}
  // Joining here makes the enclosing block wait for the abort, so the thread never touches the
  // Compiled after the block ends.
  ~AbortLater() { thread_.join(); }

 private:
  std::thread thread_;
};

// The waits of module functions end with the run: a script that sleeps for an hour or waits
// for a process that never ends must not hold its host's thread.
TEST(ScriptTest, AbortEndsTheWaitsOfModuleFunctions) {
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"times := import(\"times\")\ntimes.sleep(3600 * times.second)",
       "Runtime Error: script aborted\n\tat (main):2:1"},
      {"os := import(\"os\")\nx := os.exec(\"/bin/sleep\", \"30\").output()",
       "Runtime Error: script aborted\n\tat (main):2:6"},
      {"os := import(\"os\")\nx := os.exec(\"/bin/sleep\", \"30\").run()",
       "Runtime Error: script aborted\n\tat (main):2:6"},
      {"os := import(\"os\")\np := os.start_process(\"/bin/sleep\", [\"sleep\", \"30\"], \"\", "
       "[]).wait()", "Runtime Error: script aborted\n\tat (main):2:6"},
  };
  // Each case imports the standard modules, runs with an abort due 50 ms later, and expects the
  // abort error at the column of the call that blocks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Script s(c.script);
    s.SetImports(StandardModules());
    auto compiled = s.Compile();
    ASSERT_TRUE(compiled.has_value()) << compiled.error().Text();
    base::Status st;
    {
      // The braces end stopper's lifetime, so its thread is joined before the status is checked or
      // the next case compiles.
      AbortLater stopper(compiled->get(), std::chrono::milliseconds(50));
      st = (*compiled)->Run();
    }
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.error);
  }
  // An abort before the run ends the first wait at once; a short sleep outside any abort
  // still sleeps and returns.
  Script s("times := import(\"times\"); times.sleep(times.hour)");
  s.SetImports(StandardModules());
  auto compiled = s.Compile();
  ASSERT_TRUE(compiled.has_value());
  (*compiled)->Abort();
  EXPECT_FALSE((*compiled)->Run().has_value());
  // A new script is not affected by any earlier abort.
  EXPECT_EQ(RunScript("times := import(\"times\"); times.sleep(times.millisecond)").error, "");
}

// No C++ exception leaves a run: what a host function throws ends the run with its text,
// and the library goes on.
TEST(ScriptTest, ExceptionsOfHostFunctionsEndTheRunNotTheHost) {
  using Args = std::span<const Value>;
  // The three host functions throw a std::runtime_error, a std::bad_alloc and a bare int; these
  // must become the runtime errors host failed, out of memory and unknown exception.
  auto thrower = [](Script& s, ModuleMap&) {
    s.Add("boom", Value::Obj(new UserFunctionObj("boom", [](Args) -> base::Result<Value> {
            throw std::runtime_error("host failed");
          })));
    s.Add("oom", Value::Obj(new UserFunctionObj("oom", [](Args) -> base::Result<Value> {
            throw std::bad_alloc();
          })));
    s.Add("odd", Value::Obj(new UserFunctionObj("odd", [](Args) -> base::Result<Value> {
            throw 7;
          })));
  };
  // A throw from a call nested inside a script function still ends the run with the plain message
  // and no position.
  EXPECT_EQ(RunScript("f := func() { x := [1, 2]; return boom(x) }; y := f()", thrower).error,
            "Runtime Error: host failed");
  EXPECT_EQ(RunScript("oom()", thrower).error, "Runtime Error: out of memory");
  EXPECT_EQ(RunScript("odd()", thrower).error, "Runtime Error: unknown exception");
  // A run after the three throwing runs still works.
  EXPECT_EQ(RunScript("fmt := import(\"fmt\"); fmt.print(1 + 1)").out, "2");
}

// Times of the host keep the offset they were read with.
TEST(ScriptTest, HostTimesKeepTheirOffset) {
  auto add = [](Script& s, ModuleMap&) {
    // TimeValueOf takes seconds, nanoseconds, an offset in seconds and a zone name; with an empty
    // name the offset itself prints as the zone, as +0100 shows.
    s.Add("east", TimeValueOf(1614834367, 0, 3600, ""));             // 05:06:07Z at +01:00
    // The 2500000000 ns add 2.5 s, giving 05:06:09.5 UTC; -9000 s is -2:30, so the time prints as
    // 02:36:09.5 -0230.
    s.Add("frac", TimeValueOf(1614834367, 2500000000, -9000, ""));  // nanoseconds carried over
    s.Add("zero", TimeValueOf(-62135596800, 0, 0, "UTC"));           // year 1
    s.Add("named", TimeValueOf(base::ZonedTime{base::TimePoint(std::chrono::seconds(1614834367)),
                                               std::chrono::seconds(7200), "SAST"}));
  };
  testing::RunResult r = RunScript(
      "fmt := import(\"fmt\"); times := import(\"times\")\n"
      "fmt.println(east); fmt.printf(\"%d %d\\n\", times.time_hour(east), times.time_unix(east))\n"
      "fmt.println(frac)\n"
      "fmt.printf(\"%v %d %v\\n\", zero, times.time_year(zero), times.is_zero(zero))\n"
      "fmt.printf(\"%v %s\\n\", named, times.time_location(named))\n"
      "fmt.println(times.add(east, times.hour))",
      add);
  EXPECT_EQ(r.error, "");
  // time_hour reads the hour in the time's own offset (6, not 5), while time_unix keeps the same
  // instant; adding an hour keeps the +0100 offset.
  EXPECT_EQ(r.out,
            "2021-03-04 06:06:07 +0100 +0100\n6 1614834367\n"
            "2021-03-04 02:36:09.5 -0230 -0230\n"
            "0001-01-01 00:00:00 +0000 UTC 1 true\n"
            "2021-03-04 07:06:07 +0200 SAST SAST\n"
            "2021-03-04 07:06:07 +0100 +0100\n");
}

TEST(ScriptTest, CyclesAreFreed) {
  // Each iteration builds a map whose self field is the map and calls a closure g that calls
  // itself; the test only requires all 50000 iterations to finish without error.
  Script s("f := func() { g := func(n) { return n == 0 ? 0 : g(n - 1) }; return g(3) }\n"
           "for i := 0; i < 50000; i++ { m := {}; m.self = m; x := f() }");
  auto c = s.Compile();
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE((*c)->Run().has_value());
}

// `s += x` may grow the string in place; no other holder may see that.
TEST(ScriptTest, StringsGrowInPlaceOnlyWhenUnshared) {
  // Each line is a case where growing a string in place would be visible to another holder: the
  // copy b, c read from s before s grows, t taken from an array element, the function argument v,
  // and u used as a map key before it grows.
  EXPECT_EQ(testing::RunScript("fmt := import(\"fmt\")\n"
                               "a := \"x\"; b := a; a += \"y\"; fmt.print(a, b, \"|\")\n"
                               "s := \"\u00e9\" + 1; c := s[1]; s += \"z\"; fmt.print(s, c, s[2], \"|\")\n"
                               "arr := [\"p\"]; t := arr[0]; t += \"q\"; fmt.print(arr, t, \"|\")\n"
                               "g := func(v) { v += \"!\"; return v }; k := \"k\"; fmt.print(g(k), k, \"|\")\n"
                               "m := {}; u := \"u\"; for i := 0; i < 3; i++ { m[u] = i; u += \"u\" }; fmt.print(m)")
                .out,
            "xyx|\u00e91z1z|[\"p\"]pq|k!k|{u: 0, uu: 1, uuu: 2}");
}

// A FIFO whose other end nobody opens, or that nobody reads or writes, does not hold a run
// past its abort: not in the open, not in a read or a write. With its other end there it
// works as a FIFO does.
TEST(ScriptTest, AbortEndsTheWaitsOnAFifo) {
  // mkdtemp replaces the XXXXXX in place, so dir must be a writable array.
  char dir[] = "/tmp/tengo-fifo-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/f";
  // With no process at the other end, opening the FIFO blocks, a read finds no data and blocks,
  // and a 1 << 20 byte write blocks once the pipe's buffer is full.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string prelude = "os := import(\"os\"); F := \"" + fifo + "\"\n";
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"x := os.open(F)", "Runtime Error: script aborted\n\tat (main):2:6"},
      {"x := os.open_file(F, os.o_wronly, 0)", "Runtime Error: script aborted\n\tat (main):2:6"},
      {"x := os.read_file(F)", "Runtime Error: script aborted\n\tat (main):2:6"},
      {"f := os.open_file(F, os.o_rdwr, 0); x := f.read(bytes(8))",
       "Runtime Error: script aborted\n\tat (main):2:42"},
      {"f := os.open_file(F, os.o_rdwr, 0); x := f.write(bytes(1 << 20))",
       "Runtime Error: script aborted\n\tat (main):2:42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Script s(prelude + c.script);
    s.SetImports(StandardModules());
    auto compiled = s.Compile();
    ASSERT_TRUE(compiled.has_value()) << compiled.error().Text();
    base::Status st;
    {
      AbortLater stopper(compiled->get(), std::chrono::milliseconds(50));
      st = (*compiled)->Run();
    }
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.error);
  }
  // Here the other ends are present: a shell writes hi while the script reads the FIFO, then cat
  // reads while the script writes x; w.wait() returns true after cat ends, so the output is
  // hitrue.
  testing::RunResult r = RunScript(
      prelude +
      "c := os.exec(\"/bin/sh\", \"-c\", \"printf hi > \" + F); c.start()\n"
      "got := string(os.read_file(F)); c.wait()\n"
      "w := os.exec(\"/bin/sh\", \"-c\", \"cat \" + F + \" > /dev/null\"); w.start()\n"
      "f := os.open_file(F, os.o_wronly, 0); f.write_string(\"x\"); f.close()\n"
      "import(\"fmt\").print(got, w.wait())");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "hitrue");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tengo
