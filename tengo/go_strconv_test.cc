/*
 * Table-driven tests that compare GoParseInt, GoAtoi, GoParseFloat and GoUnquote with Go's
 * results, including full error texts. Each case runs under SCOPED_TRACE, and ExpectResult checks
 * either the value or the exact message.
 */
#include "tengo/go_strconv.h"

#include <gtest/gtest.h>

namespace tengo {
namespace {

// `error` empty: r holds `want`; else r failed with that text.
template <class T>
void ExpectResult(const base::Result<T>& r, const T& want, std::string_view error) {
  if (!error.empty()) {
    // ASSERT returns from this helper only, so one failing case does not stop the remaining cases
    // of the loop.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), error);
  } else {
    // On an unexpected failure, the error text is printed beside the assertion.
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, want);
  }
}

// Cases cover prefix-chosen bases, underscores (valid only with base 0), the INT64_MIN boundary,
// range per bit size, and invalid base and bit size.
TEST(GoStrconvTest, ParseInt) {
  struct Case {
    const char* s;
    int64_t base, bits;
    int64_t want;
    const char* error;
  } cases[] = {
      {"-ff", 16, 64, -255, ""},
      {"0x_1F", 0, 64, 31, ""},
      {"0b101", 0, 8, 5, ""},
      {"017", 0, 64, 15, ""},
      {"1_000", 0, 64, 1000, ""},
      {"-9223372036854775808", 10, 64, INT64_MIN, ""},
      {"1_000", 10, 64, 0, "strconv.ParseInt: parsing \"1_000\": invalid syntax"},
      {"_1", 0, 64, 0, "strconv.ParseInt: parsing \"_1\": invalid syntax"},
      {"128", 10, 8, 0, "strconv.ParseInt: parsing \"128\": value out of range"},
      {"-129", 10, 8, 0, "strconv.ParseInt: parsing \"-129\": value out of range"},
      {"99999999999999999999", 10, 64, 0, "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {"1", 1, 64, 0, "strconv.ParseInt: parsing \"1\": invalid base 1"},
      {"1", 10, 65, 0, "strconv.ParseInt: parsing \"1\": invalid bit size 65"},
      {"-", 10, 64, 0, "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"", 10, 64, 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    ExpectResult(GoParseInt(c.s, c.base, c.bits), c.want, c.error);
  }
  // Atoi errors name the function "strconv.Atoi", not ParseInt.
  EXPECT_EQ(GoAtoi("12a").error().Text(), "strconv.Atoi: parsing \"12a\": invalid syntax");
}

// Cases include an underflow that returns 0, an overflow to infinity that fails, 32-bit rounding
// compared against the float value widened to double, and a hex literal without 'p' that fails.
TEST(GoStrconvTest, ParseFloat) {
  struct Case {
    const char* s;
    int64_t bits;
    double want;
    const char* error;
  } cases[] = {
      {"1.5e2", 64, 150, ""},
      {".5", 64, 0.5, ""},
      {"1_000.5", 64, 1000.5, ""},
      {"0x1.8p1", 64, 3, ""},
      {"-Infinity", 64, -HUGE_VAL, ""},
      {"1e-400", 64, 0, ""},
      {"0.1", 32, static_cast<double>(0.1f), ""},
      {"1e400", 64, 0, "strconv.ParseFloat: parsing \"1e400\": value out of range"},
      {"1e39", 32, 0, "strconv.ParseFloat: parsing \"1e39\": value out of range"},
      {"0x1.8", 64, 0, "strconv.ParseFloat: parsing \"0x1.8\": invalid syntax"},
      {"1e", 64, 0, "strconv.ParseFloat: parsing \"1e\": invalid syntax"},
      {"+nan", 64, 0, "strconv.ParseFloat: parsing \"+nan\": invalid syntax"},
      {" 1", 64, 0, "strconv.ParseFloat: parsing \" 1\": invalid syntax"},
      {"1__0", 64, 0, "strconv.ParseFloat: parsing \"1__0\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    ExpectResult(GoParseFloat(c.s, c.bits), c.want, c.error);
  }
}

// Double-quoted, raw and single-quoted literals, with their syntax failures.
TEST(GoStrconvTest, Unquote) {
  struct Case {
    std::string in;
    std::string want;  // "!" for invalid syntax
  } cases[] = {
      {R"("a\tb\u00e9\x41\101")", "a\tb\u00e9AA"},
      {"`raw\r\\n`", "raw\\n"},
      {"'\\''", "'"},
      {"'ab'", "!"},
      {"''", ""},  // Go's own quirk: no character at all is accepted
      {R"("a\'")", "!"},
      {"\"a\nb\"", "!"},
      {"\"abc", "!"},
      {"`a`b`", "!"},
      {R"("\400")", "!"},
      {R"("\ud800")", "!"},
      {"noquotes", "!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The "!" sentinel turns into the expected error "invalid syntax".
    bool bad = c.want == "!";
    ExpectResult(GoUnquote(c.in), bad ? std::string() : c.want, bad ? "invalid syntax" : "");
  }
}

}  // namespace
}  // namespace tengo
