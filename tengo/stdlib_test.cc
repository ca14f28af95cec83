/*
 * Runs scripts that use the rand, os, times and json modules and compares what they print and the
 * runtime error they end with. Each test lists Case entries: a script, the text its fmt.print
 * calls should produce, and, when the run must fail, the exact error with the column of the
 * failing call. RunCases runs a list, and one test passes testing::kDaemon. That test then checks
 * the test process's own working directory and PATH afterwards. JsonTest also calls RunScript
 * directly for an input built in C++.
 */
#include "tengo/stdlib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tengo/testing.h"

namespace tengo {
namespace {

using testing::Case;
using testing::RunCases;
using testing::RunScript;

// Sources made with the same seed give equal draws (42 and 42), and a different seed does not (42
// and 43). Reseeding a source, or the module with rand.seed, repeats its sequence. fmt.print joins
// its arguments with nothing between them, hence "truefalsetruetrue".
TEST(RandTest, SeededSourcesRepeatTheirSequences) {
  // The second case sums perm(50): 0 + 1 + ... + 49 = 49 * 50 / 2 = 1225, the sum of a permutation
  // of 0..49. The case also checks 1000 draws of intn(3) and float() against their ranges.
  const Case cases[] = {
      {"fmt := import(\"fmt\"); rand := import(\"rand\")\n"
       "draw := func(r) { return [r.int(), r.float(), r.intn(1000), r.exp_float(), r.norm_float(), r.perm(5)] }\n"
       "a := rand.rand(42); b := rand.rand(42); c := rand.rand(43)\n"
       "x := draw(a); fmt.print(x == draw(b), x == draw(c))\n"
       "a.seed(42); fmt.print(draw(a) == x)\n"
       "rand.seed(5); y := [rand.int(), rand.intn(7)]; rand.seed(5); fmt.print(y == [rand.int(), rand.intn(7)])",
       "truefalsetruetrue"},
      {"fmt := import(\"fmt\"); r := import(\"rand\").rand(1); p := r.perm(50); s := 0\n"
       "for v in p { s += v }; ok := true\n"
       "for i := 0; i < 1000; i++ { n := r.intn(3); f := r.float(); ok = ok && n >= 0 && n < 3 && f >= 0.0 && f < 1.0 }\n"
       "fmt.print(s, ok, len(r.perm(0)))",
       "1225true0"},
      {"import(\"rand\").intn(0)", "", "Runtime Error: invalid argument to Int63n\n\tat (main):1:1"},
      {"import(\"rand\").perm(-1)", "", "Runtime Error: invalid argument to Perm\n\tat (main):1:1"},
      {"import(\"rand\").read(\"x\")", "",
       "Runtime Error: invalid type for argument 'first' in call to 'user-function:read': expected bytes, found "
       "\n\tat (main):1:1"},
  };
  RunCases(cases);
}

// Without kDaemon, os.exit still fails the run, and output printed before it is kept. The column
// 44 is where import("os").exit(3) begins: the two statements before it take 43 characters.
TEST(OsTest, EmbeddedRunsMayNotExit) {
  const Case cases[] = {
      {"os := import(\"os\"); import(\"fmt\").print(os.getenv(\"TENGO_TEST_UNSET_VAR\") == \"\", "
       "os.lookup_env(\"TENGO_TEST_UNSET_VAR\"), is_error(os.stat(\"/nonexistent/x\")))",
       "truefalsetrue"},
      {"fmt := import(\"fmt\"); fmt.print(\"before\"); import(\"os\").exit(3); fmt.print(\"after\")", "before",
       "Runtime Error: os.exit is not allowed\n\tat (main):1:44"},
      {"import(\"fmt\").print(import(\"os\").remove(\"/nonexistent/x\"))",
       "error: \"remove /nonexistent/x: no such file or directory\""},
  };
  RunCases(cases);
}

// A host that runs scripts it did not write keeps its own process out of their reach: what
// would end, signal or change it fails the run naming the function; reading, the
// environment and the script's own children stay as they are.
TEST(OsTest, AProtectedHostKeepsItsProcess) {
  // Taken before the run so the checks after RunCases can show that chdir and setenv changed
  // nothing in this process.
  const std::string dir = std::filesystem::current_path().string();
  // A PATH that is unset is compared as the empty string.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // Column 21 in the process cases is where os.find_process(...) starts, after the 20 characters
  // of `os := import("os"); `. Processes the script started itself, by start_process or exec, may
  // still be killed, signalled and waited for.
  const Case cases[] = {
      {"import(\"os\").exit(0)", "", "Runtime Error: os.exit is not allowed\n\tat (main):1:1"},
      {"import(\"os\").chdir(\"/\")", "", "Runtime Error: os.chdir is not allowed\n\tat (main):1:1"},
      {"import(\"os\").setenv(\"PATH\", \"/x\")", "", "Runtime Error: os.setenv is not allowed\n\tat (main):1:1"},
      {"import(\"os\").unsetenv(\"PATH\")", "", "Runtime Error: os.unsetenv is not allowed\n\tat (main):1:1"},
      {"import(\"os\").clearenv()", "", "Runtime Error: os.clearenv is not allowed\n\tat (main):1:1"},
      {"import(\"os\").open(\"/\").chdir()", "", "Runtime Error: file.chdir is not allowed\n\tat (main):1:1"},
      {"os := import(\"os\"); os.find_process(os.getpid()).kill()", "",
       "Runtime Error: process.kill is not allowed for a process the run did not start\n\tat (main):1:21"},
      {"os := import(\"os\"); os.find_process(os.getppid()).signal(15)", "",
       "Runtime Error: process.signal is not allowed for a process the run did not start\n\tat (main):1:21"},
      {"os := import(\"os\"); os.find_process(1).wait()", "",
       "Runtime Error: process.wait is not allowed for a process the run did not start\n\tat (main):1:21"},
      {"os := import(\"os\"); fmt := import(\"fmt\")\n"
       "p := os.start_process(\"/bin/sleep\", [\"sleep\", \"30\"], \"\", []); p.kill(); fmt.print(p.wait().string())\n"
       "c := os.exec(\"/bin/sleep\", \"30\"); c.start(); c.process().signal(9); fmt.print(\"|\", c.wait())",
       "signal: killed|error: \"signal: killed\""},
      {"os := import(\"os\"); import(\"fmt\").print(os.getenv(\"PATH\") != \"\", len(os.read_file(\"/proc/self/status\")) > 0, "
       "string(os.exec(\"/bin/echo\", \"hi\").output()))",
       "truetruehi\n"},
  };
  // With testing::kDaemon, every call above that would end, move or change this process fails,
  // naming the function.
  RunCases(cases, "", "", testing::kDaemon);
  EXPECT_EQ(std::filesystem::current_path().string(), dir);
  // ASSERT stops the test before EXPECT_EQ builds a string from a null pointer.
  ASSERT_NE(std::getenv("PATH"), nullptr);
  EXPECT_EQ(std::getenv("PATH"), path);
}

// combined_output collects stdout and stderr in one result. run() reports a nonzero exit or a
// missing program as an error value, not a failed run.
TEST(OsTest, CommandsRunAndReportTheirExit) {
  const Case cases[] = {
      {"os := import(\"os\"); c := os.exec(\"sh\", \"-c\", \"echo hi; echo err >&2; exit 0\")\n"
       "import(\"fmt\").print(string(c.combined_output()))",
       "hi\nerr\n"},
      {"os := import(\"os\"); import(\"fmt\").print(os.exec(\"sh\", \"-c\", \"exit 3\").run(), "
       "os.exec(\"no-such-program-here\").run())",
       "error: \"exit status 3\"error: \"exec: \\\"no-such-program-here\\\": executable file not found in $PATH\""},
  };
  RunCases(cases);
}

// In Berlin, 01:30 CET is 00:30 UTC. Adding an hour gives 01:30 UTC, which is after the change and
// prints as 03:30 CEST. Noon UTC in July is 08:00 in New York (-0400) and 17:30 in Kolkata
// (+0530). An unknown zone fails the run at column 23, where t.date begins.
TEST(TimesTest, NamedZonesFollowTheirRules) {
  const Case cases[] = {
      // Berlin changes from CET to CEST on 2021-03-28 at 01:00 UTC.
      {"t := import(\"times\"); b := t.date(2021, 3, 28, 1, 30, 0, 0, \"Europe/Berlin\")\n"
       "import(\"fmt\").print(b, \"|\", t.add(b, t.hour), \"|\", t.time_location(b), \"|\", t.to_utc(b))",
       "2021-03-28 01:30:00 +0100 CET|2021-03-28 03:30:00 +0200 CEST|Europe/Berlin|2021-03-28 00:30:00 +0000 UTC"},
      {"t := import(\"times\"); u := t.date(2021, 7, 1, 12, 0, 0, 0, \"UTC\")\n"
       "import(\"fmt\").print(t.in_location(u, \"America/New_York\"), \"|\", "
       "t.time_format(t.in_location(u, \"Asia/Kolkata\"), t.format_rfc1123z))",
       "2021-07-01 08:00:00 -0400 EDT|Thu, 01 Jul 2021 17:30:00 +0530"},
      {"t := import(\"times\"); t.date(2021, 1, 1, 0, 0, 0, 0, \"Nowhere/City\")", "",
       "Runtime Error: unknown time zone Nowhere/City\n\tat (main):1:23"},
  };
  RunCases(cases);
}

// Go's time arithmetic wraps around (or saturates, for add and sub) at the ends of its
// range; none of it may be undefined behaviour here.
TEST(TimesTest, ArithmeticAtTheEndsOfTheRange) {
  // In the first case, 2000000000 ns carries 2 seconds into max seconds and wraps to
  // -9223372036854775807. Adding a second to the second time leaves its Unix seconds at
  // 9223371974719179007. Both sub results stop at the largest duration. The second case prints
  // nothing. It only needs every extreme value to be built, formatted and taken apart without
  // failing.
  const Case cases[] = {
      {"t := import(\"times\"); fmt := import(\"fmt\"); max := 9223372036854775807\n"
       "fmt.print(t.time_unix(t.unix(max, 2000000000)), \"|\", t.time_unix(t.add(t.unix(max - 62135596800, 0), t.second)),"
       " \"|\", t.sub(t.unix(0, 0), t.unix(-max, 0)), \"|\", t.sub(t.unix(max - 62135596800, 0), t.unix(0, 0)))",
       "-9223372036854775807|9223371974719179007|9223372036854775807|9223372036854775807"},
      {"t := import(\"times\"); max := 9223372036854775807; n := t.now()\n"
       "x := [t.add_date(n, max, 0, 0), t.add_date(n, 0, max, max), t.add_date(n, -max, -max, -max), "
       "t.unix(max, max), t.unix(-max, -max), t.add(t.unix(-max, 0), -max), t.add(t.unix(max, 0), max), "
       "t.date(max, 12, 31, 23, 59, 59, 999999999), t.date(-max, -max, -max, -max, -max, -max, -max)]\n"
       "for v in x { s := string(v); y := [t.time_year(v), t.time_day(v), t.time_unix_nano(v)] }\n"
       "d := [t.sub(t.unix(max, 0), t.unix(-max, 0)), t.unix(max, 0) > t.unix(-max, 0)]",
       ""},
  };
  RunCases(cases);
}

// A surrogate pair decodes to one code point and a lone surrogate to U+FFFD. 1e400 yields an error
// value, an integer too large for int64 decodes as 9223372036854775807, and -0.5e1 prints as -5. A
// map that contains itself makes encode fail the run with a stack overflow rather than loop.
TEST(JsonTest, DecodesWhatGoDecodes) {
  const Case cases[] = {
      {"j := import(\"json\"); import(\"fmt\").print(j.decode(`\"\\ud83d\\ude00 \\ud800 \\u00e9\"`), "
       "j.decode(`[1e400]`), j.decode(`99999999999999999999`), j.decode(`-0.5e1`))",
       "\U0001F600 \uFFFD \u00E9error: \"strconv.ParseFloat: parsing \\\"1e400\\\": value out of range\""
       "9223372036854775807-5"},
      {"j := import(\"json\"); import(\"fmt\").print(j.decode(`[1,`), \"|\", j.decode(`-`), \"|\", j.decode(`1.`), "
       "\"|\", j.decode(`\"\\x\"`), \"|\", j.decode(`{\"a\":1 2}`))",
       "error: \"unexpected end of JSON input\"|error: \"invalid character ' ' in numeric literal\"|"
       "error: \"invalid character ' ' after decimal point in numeric literal\"|"
       "error: \"invalid character 'x' in string escape code\"|"
       "error: \"invalid character '2' after object key:value pair\""},
      {"m := {}; m.self = m; import(\"json\").encode(m)", "", "Runtime Error: stack overflow\n\tat (main):1:22"},
  };
  RunCases(cases);
  // 20000 nested brackets come back from decode as a max-depth error value.
  std::string deep(20000, '[');
  testing::RunResult r = RunScript("import(\"fmt\").print(import(\"json\").decode(`" + deep + "`))");
  EXPECT_EQ(r.out, "error: \"invalid character '[' exceeded max depth\"");
}

}  // namespace
}  // namespace tengo
