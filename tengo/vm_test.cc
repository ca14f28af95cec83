#include "tengo/vm.h"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tengo/testing.h"

namespace tengo {
namespace {

using testing::Case;
using testing::RunCases;
using testing::RunScript;

// Every way a body can end falls through to the implicit `return` (undefined), never past
// the function's own code.
TEST(VmTest, BodiesEndingInAReturnThatMayBeSkippedReturnUndefined) {
  const Case cases[] = {
      {"f := func(n) { if n { return 0 } }; fmt.print(f(false), f(true))", "0"},
      {"f := func(n) { if n < 0 { return \"neg\" } else if n == 0 { return \"zero\" } }\n"
       "fmt.print(f(5), f(0), f(-1))",
       "zeroneg"},
      {"f := func(n) { if n { return 1 } else { return 2 } }; fmt.print(f(true), f(false))", "12"},
      {"f := func(n) { for i := 0; i < n; i++ { if i == 2 { return i } } }; fmt.print(f(1), f(5))", "2"},
      {"f := func(n) { for { if n > 0 { break }; return 1 } }; fmt.print(f(1), f(0))", "1"},
      {"f := func(a) { for x in a { return x } }; fmt.print(f([]), f([3]))", "3"},
      {"f := func(a) { for x in a { if x { continue }; return x } }; fmt.print(f([true]), f([0]))", "0"},
      {"f := func(n) { return n && 1 }; fmt.print(f(0), f(2))", "01"},
      {"f := func() {}; fmt.print(f())", ""},
      {"x := 1; if x == 2 { x = 3 }", ""},
  };
  RunCases(cases, "fmt := import(\"fmt\")\n");
}

// Freeing does not recurse: a value nested a million levels deep goes without a crash.
TEST(VmTest, DeeplyNestedValuesAreFreed) {
  const Case cases[] = {
      {"a := []; for i := 0; i < 1000000; i++ { a = [a] }", ""},
      {"m := {}; for i := 0; i < 1000000; i++ { m = {m: m} }; m = 0", ""},
      {"f := func() { a := []; for i := 0; i < 1000000; i++ { a = [a, \"s\"] }; return 1 }; x := f()", ""},
  };
  RunCases(cases);
}

// A literal too large for the stack is a runtime error, in the main script as in a call;
// one that fits works.
TEST(VmTest, HugeLiteralsAreRuntimeErrors) {
  auto join = [](int n, const char* item) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i == 0 ? "" : ",") + fmt::format(fmt::runtime(item), i);
    return s;
  };
  std::string big_array = "[" + join(140000, "{}") + "]";
  std::string big_map = "{" + join(70000, "a{}: 1") + "}";
  for (const std::string& src : {"x := " + big_array, "x := " + big_map, "f := func() { return " + big_array + " }; x := f()"}) {
    std::string error = RunScript(src).error;
    EXPECT_TRUE(error.starts_with("Runtime Error: stack overflow\n\tat (main):1:")) << error;
  }
  EXPECT_EQ(RunScript("x := len([" + join(100000, "{}") + "]); if x != 100000 { y := 1 / 0 }").error, "");
}

// `s += x` grows a string in place only when no one else can see it: copies made before
// keep their text, whatever the right operand's kind.
TEST(VmTest, StringsGrowInPlaceOnlyUnseen) {
  const Case cases[] = {
      {"s := \"ab\"; t := s; s += \"c\"; fmt.print(s, \" \", t)", "abc ab"},
      {"s := \"a\"; s += \"bc\"; a := [s]; s += \"d\"; m := {k: s}; s = s + \"e\"; fmt.print(a[0], \" \", m.k, \" \", s)",
       "abc abcd abcde"},
      {"f := func() { s := \"\"; for i := 0; i < 1000; i++ { s += \"x\" }; return s }; s := f(); "
       "fmt.print(len(s), \" \", s[999] == 'x')",
       "1000 true"},
      {"s := \"n\"; s += 5; s += 1.5; s += [1, \"q\"]; s += 'c'; s = s + true; fmt.print(s)", "n51.5[1, \"q\"]ctrue"},
      {"s := \"\u00e9\"; c := s[0]; s += \"\u00e8\"; fmt.print(c == '\u00e9', \" \", s[1] == '\u00e8', \" \", len(s))",
       "true true 4"},
      {"g := func(s) { s += \"!\"; return s }; x := \"hi\"; y := g(x); fmt.print(x, \" \", y)", "hi hi!"},
      {"s := \"a\"; h := func() { s += \"b\" }; t := s; h(); h(); fmt.print(s, \" \", t)", "abb a"},
  };
  RunCases(cases, "fmt := import(\"fmt\")\n");
}

// Running out of memory ends the run with an error; the host process goes on. A child
// process gets an address-space limit (the sanitizers reserve far more than any limit, so
// the check is left to the plain build).
#if !defined(__SANITIZE_ADDRESS__)
// Runs a doubling string under an address-space limit and prints the error it ends with.
[[noreturn]] void RunOutOfMemory() {
  size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlim_t cap = static_cast<rlim_t>(pages) * 4096 + (rlim_t{512} << 20);
  rlimit limit{cap, cap};
  setrlimit(RLIMIT_AS, &limit);
  std::string error = RunScript("s := \"ab\"; for { s = s + s }").error;
  std::fputs(error.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(VmTest, OutOfMemoryIsARuntimeError) {
  EXPECT_EXIT(RunOutOfMemory(), ::testing::ExitedWithCode(0), "^Runtime Error: out of memory$");
}
#endif

}  // namespace
}  // namespace tengo
