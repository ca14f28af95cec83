/*
 * Tests the jq `valid` function end to end. Each case compiles a program through Compile and runs
 * it over a JSON input, so the prelude, the debug and input callbacks and validOf are exercised
 * together, and the dumped outputs are compared as a whole. A last test checks toFloat alone on
 * whole-text reading, overflow and underflow.
 */
#include "tessard/worker/jq/valid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessard/worker/jq/program.h"

namespace tessard::worker::jq {
namespace {

// Runs `program` over `input` (JSON); the dumped outputs, and the error text last if any.
std::vector<std::string> runOver(const std::string& program, const std::string& input) {
  // A compile failure is recorded, but the helper goes on; without a state it returns the single
  // marker "<no state>", so the comparison fails on a readable value.
  Compiled compiled = Compile(program);
  EXPECT_EQ(compiled.kind, CompileKind::kOk) << compiled.messages;
  if (!compiled.state) return {"<no state>"};
  std::vector<std::string> out;
  Run run(*compiled.state, Value(jv_parse(input.c_str())));
  // Next is called until kEnd, and errors are kept in order as "error: " plus the text, so an
  // error raised after some outputs comes last.
  for (Output o = run.Next(); o.kind != Output::kEnd; o = run.Next()) {
    if (o.kind == Output::kError) {
      out.push_back("error: " + o.error);
    } else {
      // DumpSorted refuses non-finite numbers; such an output shows as "<not finite>" instead of
      // stopping the helper.
      out.push_back(DumpSorted(o.value).value_or("<not finite>"));
    }
  }
  return out;
}

// The expected error texts show the input as Render does: a string bare, so " 12" keeps its blank
// and "" leaves nothing before the comma; a list as "[1 2]"; an object as compact JSON.
TEST(TessardJq, ValidTellsNumbersFromTheRest) {
  struct Case {
    std::string input;  // JSON handed to `valid`
    std::string want;   // "true", "false" or "error: <text>"
  } cases[] = {
      {"null", "false"},
      {"12.5", "true"},
      {R"("12.5")", "true"},
      {R"("-3e10")", "true"},
      {R"(".5")", "true"},
      {R"("5.")", "true"},
      {R"("0x1p-2")", "true"},
      {R"("0x10")", "true"},
      {R"("inf")", "true"},
      {R"("-Infinity")", "true"},
      {R"("+INF")", "true"},
      {R"("nan")", "false"},
      {R"("NaN")", "false"},
      {R"("1e-400")", "true"},
      {R"("1e400")", "error: valid cannot be applied to: 1e400, []"},
      {R"("abc")", "error: valid cannot be applied to: abc, []"},
      {R"(" 12")", "error: valid cannot be applied to:  12, []"},
      {R"("12 ")", "error: valid cannot be applied to: 12 , []"},
      {R"("")", "error: valid cannot be applied to: , []"},
      {"\"nan(1)\"", "error: valid cannot be applied to: nan(1), []"},
      {R"("1_0")", "error: valid cannot be applied to: 1_0, []"},
      {"true", "error: valid cannot be applied to: true, []"},
      {"[1,2]", "error: valid cannot be applied to: [1 2], []"},
      {R"({"a":1})", R"(error: valid cannot be applied to: {"a":1}, [])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The whole output list is compared, so each input must give exactly one result; a value
    // followed by an error would not match.
    EXPECT_EQ(runOver("valid", c.input), std::vector<std::string>{c.want});
  }
  // `nan` is a number, not a text, so it takes the number branch and gives false instead of an
  // error.
  EXPECT_EQ(runOver("nan | valid", "null"), std::vector<std::string>{"false"});
}

TEST(TessardJq, ValidWorksInsideLargerPrograms) {
  struct Case {
    std::string program, input, want;
  } cases[] = {
      {R"("abc" | valid(5))", "null", "error: valid cannot be applied to: abc, [5]"},
      {R"(valid([1, "x"]))", "true", "error: valid cannot be applied to: true, [[1 x]]"},
      {R"([.[] | try valid catch "E"])", R"([null, 1, "x", [1], "2"])",
       R"([false,true,"E","E",true])"},
      {"[.[] | select(valid)]", R"([1, null, "3"])", R"([1,"3"])"},
      {R"(debug | [.[] | valid])", R"([1, "nan"])", "[true,false]"},
      {R"([.[] | valid(.) and (. | valid)])", "[1, 2]", "[true,true]"},
      {"[.[] | (try valid catch .)]", R"(["x"])", R"(["valid cannot be applied to: x, []"])"},
      {"input", "1", "error: break"},
      {"[inputs]", "1", "[]"},
  };
  // Only the first output is compared. The last two cases show that a definition's own `input` and
  // `inputs` get no value: the first ends with the error text "break", the second collects
  // nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto out = runOver(c.program, c.input);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), c.want);
  }
}

// "1e-400" underflows to 0.0 and still counts, while "1e400" overflows and gives none for either
// sign; a leading tab is refused because the whole text must be read.
TEST(TessardJq, ToFloatReadsTheWholeTextOnly) {
  EXPECT_EQ(toFloat("0x1p-2"), 0.25);
  EXPECT_EQ(toFloat("-3e10"), -3e10);
  EXPECT_EQ(toFloat("1e-400"), 0.0);
  EXPECT_FALSE(toFloat("1e400"));
  EXPECT_FALSE(toFloat("-1e400"));
  EXPECT_FALSE(toFloat("infin"));
  EXPECT_FALSE(toFloat("0x"));
  EXPECT_FALSE(toFloat("\t1"));
  // The length 3 makes the view hold "1", a NUL and "2"; it is refused, where a reader stopping at
  // the NUL would take it as 1.
  EXPECT_FALSE(
      toFloat(std::string_view("1\0"
                               "2",
                               3)));
}

}  // namespace
}  // namespace tessard::worker::jq
