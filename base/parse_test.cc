/*
 * Table tests for the text parsers and FormatDuration. Each case checks either the value or the
 * exact error cause, and a few tests check error texts word for word. The duration-formatting test
 * also parses each result back, so formatting and parsing must stay inverse to each other from
 * INT64_MIN to INT64_MAX.
 */
#include "base/parse.h"

#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// What an integer parser gives: a value, or an error with this cause.
struct Want {
  // Empty when an error is expected; then cause names the shared error constant that the error
  // must wrap.
  std::optional<int64_t> value;
  const Error* cause = nullptr;
};
Want Gives(int64_t v) { return {v, nullptr}; }
const Want kSyntax{std::nullopt, &ErrorSyntax};
const Want kRange{std::nullopt, &ErrorRange};

// Asserts on the kind of result first, so the value or error is read only when it exists.
void expectInt(const Result<int64_t>& got, const Want& want) {
  if (want.value) {
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, *want.value);
  } else {
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_TRUE(got.error().Is(*want.cause)) << got.error().Text();
  }
}

// Each text runs through both parsers. "010" is ten in decimal but eight with a prefix, and "08"
// fails there as an octal digit. The 2^63 hex text is a range error when positive but INT64_MIN
// when negated.
TEST(ParseInt, DecimalAndWithBasePrefixes) {
  struct Case {
    const char* text;
    Want decimal;
    Want with_base;
  } cases[] = {
      {"0", Gives(0), Gives(0)},
      {"+5", Gives(5), Gives(5)},
      {"-17", Gives(-17), Gives(-17)},
      {"010", Gives(10), Gives(8)},
      {"08", Gives(8), kSyntax},
      {"0x10", kSyntax, Gives(16)},
      {"0X1f", kSyntax, Gives(31)},
      {"-0x10", kSyntax, Gives(-16)},
      {"0o17", kSyntax, Gives(15)},
      {"0b11", kSyntax, Gives(3)},
      {"0B102", kSyntax, kSyntax},
      {"0x", kSyntax, kSyntax},
      {"1_000", kSyntax, Gives(1000)},
      {"0x_ff", kSyntax, Gives(255)},
      {"1__0", kSyntax, kSyntax},
      {"_1", kSyntax, kSyntax},
      {"1_", kSyntax, kSyntax},
      {"", kSyntax, kSyntax},
      {"+", kSyntax, kSyntax},
      {" 5", kSyntax, kSyntax},
      {"5 ", kSyntax, kSyntax},
      {"1e3", kSyntax, kSyntax},
      {"1.0", kSyntax, kSyntax},
      {"ten", kSyntax, kSyntax},
      {"9223372036854775807", Gives(kMax), Gives(kMax)},
      {"-9223372036854775808", Gives(kMin), Gives(kMin)},
      {"9223372036854775808", kRange, kRange},
      {"-9223372036854775809", kRange, kRange},
      {"99999999999999999999999", kRange, kRange},
      {"0x8000000000000000", kSyntax, kRange},
      {"-0x8000000000000000", kSyntax, Gives(kMin)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    expectInt(ParseIntDecimal(c.text), c.decimal);
    expectInt(ParseIntWithBase(c.text), c.with_base);
  }
}

TEST(ParseInt, ErrorTextsAsInGo) {
  EXPECT_EQ(ParseIntDecimal("x").error().Text(), R"(strconv.ParseInt: parsing "x": invalid syntax)");
  EXPECT_EQ(ParseIntWithBase("-99999999999999999999").error().Text(),
            R"(strconv.ParseInt: parsing "-99999999999999999999": value out of range)");
}

TEST(ParseBool, TwelveSpellingsAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<bool> want;  // nullopt: an error
  } cases[] = {
      {"1", true},     {"t", true},      {"T", true},       {"TRUE", true},
      {"true", true},  {"True", true},   {"0", false},      {"f", false},
      {"F", false},    {"FALSE", false}, {"false", false},  {"False", false},
      {"yes", {}},     {"no", {}},       {"", {}},          {"tRUE", {}},
      {" true", {}},   {"2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<bool> got = ParseBool(c.text);
    EXPECT_EQ(got.has_value() ? std::optional<bool>(*got) : std::nullopt, c.want);
  }
  EXPECT_EQ(ParseBool("yes").error().Text(), R"(strconv.ParseBool: parsing "yes": invalid syntax)");
}

// These cases include the extremes: the largest value written as hours, minutes and fractional
// seconds, one nanosecond beyond it, and a number whose digits overflow before any unit is read.
TEST(ParseDuration, GoSyntax) {
  struct Case {
    const char* text;
    std::optional<Duration> want;  // nullopt: an error
  } cases[] = {
      {"1m30s", 90s},
      {"1.5h", 90min},
      {"-2h45m", -(2h + 45min)},
      {"+1s", 1s},
      {"0", 0s},
      {"-0", 0s},
      {"0s", 0s},
      {".5s", 500ms},
      {"1.s", 1s},
      {"1.5s", 1500ms},
      {"1488h", 1488h},
      {"100ns", 100ns},
      {"3us", 3us},
      {"3\u00b5s", 3us},
      {"3\u03bcs", 3us},
      {"2ms", 2ms},
      {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"0.000000001s", 1ns},
      {"1.0000000001s", 1s},  // below a nanosecond is dropped
      {"9223372036854775807ns", Duration(kMax)},
      {"-9223372036854775808ns", Duration(kMin)},
      {"2562047h47m16.854775807s", Duration(kMax)},
      {"9223372036854775808ns", std::nullopt},
      {"2562048h", std::nullopt},
      {"99999999999999999999s", std::nullopt},
      {"15", std::nullopt},
      {"62d", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"s", std::nullopt},
      {".s", std::nullopt},
      {"1h 30m", std::nullopt},
      {" 1s", std::nullopt},
      {"1S", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Duration> got = ParseDuration(c.text);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->count(), c.want->count());
    } else {
      EXPECT_FALSE(got.has_value()) << got->count();
    }
  }
}

TEST(ParseDuration, ErrorTextsAsInGo) {
  EXPECT_EQ(ParseDuration("62d").error().Text(), R"(time: unknown unit "d" in duration "62d")");
  EXPECT_EQ(ParseDuration("15").error().Text(), R"(time: missing unit in duration "15")");
  EXPECT_EQ(ParseDuration("").error().Text(), R"(time: invalid duration "")");
  // A value too large for int64 nanoseconds gets the generic invalid message, not a range message.
  EXPECT_EQ(ParseDuration("3000000h").error().Text(), R"(time: invalid duration "3000000h")");
}

// Each expected text is also parsed back and must give the same count, including both int64
// extremes.
TEST(FormatDuration, GoTextsThatReadBack) {
  struct Case {
    Duration d;
    const char* text;
  } cases[] = {
      {0s, "0s"},
      {1ns, "1ns"},
      {500ns, "500ns"},
      {1500ns, "1.5\u00b5s"},
      {1500us, "1.5ms"},
      {1500ms, "1.5s"},
      {30s, "30s"},
      {90s, "1m30s"},
      {1h, "1h0m0s"},
      {1488h, "1488h0m0s"},
      {-(2h + 45min), "-2h45m0s"},
      {1h + 1ns, "1h0m0.000000001s"},
      {Duration(kMax), "2562047h47m16.854775807s"},
      {Duration(kMin), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatDuration(c.d), c.text);
    const Result<Duration> back = ParseDuration(FormatDuration(c.d));
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(back->count(), c.d.count());
  }
}

TEST(Quote, EscapesWhatATerminalWouldHide) {
  EXPECT_EQ(Quote("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(Quote("x\n\t\r\x01\x7f"), R"("x\n\t\r\x01\x7f")");
  // A multi-byte character passes through Quote unchanged.
  EXPECT_EQ(Quote("\u00b5s"), "\"\u00b5s\"");
}

}  // namespace
}  // namespace base
