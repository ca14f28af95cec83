/*
 * Checks WorkflowTime against tables of input texts. Each valid text must give the expected
 * RFC3339Nano, RFC3339 and Display forms, and must read back equal from its own RFC3339Nano text.
 * Other cases check that the zero time is told apart from the Unix epoch. Invalid or out-of-range
 * texts must fail with base's exact error message.
 */
#include "vellord/quarn/workflow_time.h"

#include <gtest/gtest.h>

namespace vellord::quarn {
namespace {

TEST(WorkflowTime, TextsKeepTheOffsetTheTimeWasReadWith) {
  // The ".1234567899Z" case shows that digits past nine are cut, not rounded: rounding would carry
  // into ...457, but the output keeps .123456789. The "+00:00" and "-00:00" cases both come out as
  // "Z".
  struct Case {
    const char* in;
    const char* nano;     // RFC3339Nano, as workflow JSON writes it
    const char* whole;    // RFC3339
    const char* display;  // Display
  } cases[] = {
      {"2021-03-04T06:06:07+01:00", "2021-03-04T06:06:07+01:00", "2021-03-04T06:06:07+01:00",
       "2021-03-04 06:06:07 +0100 +0100"},
      {"2021-03-04T05:06:07.500Z", "2021-03-04T05:06:07.5Z", "2021-03-04T05:06:07Z",
       "2021-03-04 05:06:07.5 +0000 UTC"},
      {"2021-03-04T05:06:07.123456789Z", "2021-03-04T05:06:07.123456789Z",
       "2021-03-04T05:06:07Z", "2021-03-04 05:06:07.123456789 +0000 UTC"},
      {"2021-03-04T05:06:07.1234567899Z", "2021-03-04T05:06:07.123456789Z",
       "2021-03-04T05:06:07Z", "2021-03-04 05:06:07.123456789 +0000 UTC"},
      {"2021-03-04T05:06:07+00:00", "2021-03-04T05:06:07Z", "2021-03-04T05:06:07Z",
       "2021-03-04 05:06:07 +0000 UTC"},
      {"2021-03-04T05:06:07-00:00", "2021-03-04T05:06:07Z", "2021-03-04T05:06:07Z",
       "2021-03-04 05:06:07 +0000 UTC"},
      {"2021-03-04T00:36:07-05:30", "2021-03-04T00:36:07-05:30", "2021-03-04T00:36:07-05:30",
       "2021-03-04 00:36:07 -0530 -0530"},
      {"2021-03-04T06:06:07.25+01:00", "2021-03-04T06:06:07.25+01:00",
       "2021-03-04T06:06:07+01:00", "2021-03-04 06:06:07.25 +0100 +0100"},
      // Whole seconds cut the fraction off, never round it up.
      {"2021-03-04T05:06:07.9Z", "2021-03-04T05:06:07.9Z", "2021-03-04T05:06:07Z",
       "2021-03-04 05:06:07.9 +0000 UTC"},
      {"2021-03-04T07:06:07.999999999+02:00", "2021-03-04T07:06:07.999999999+02:00",
       "2021-03-04T07:06:07+02:00", "2021-03-04 07:06:07.999999999 +0200 +0200"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59Z",
       "1969-12-31 23:59:59.5 +0000 UTC"},
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z",
       "1970-01-01 00:00:00 +0000 UTC"},
      // The zero time.
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z",
       "0001-01-01 00:00:00 +0000 UTC"},
      {"0001-01-01T00:00:00.000+00:00", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z",
       "0001-01-01 00:00:00 +0000 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = WorkflowTime::Parse(c.in);
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(t->RFC3339Nano(), c.nano);
    EXPECT_EQ(t->RFC3339(), c.whole);
    EXPECT_EQ(t->Display(), c.display);
    // Reading the written text again must give an equal value under the defaulted operator==. For
    // example, "-00:00" is written as "Z", and "Z" reads back with the same zero offset and the
    // "UTC" name.
    auto again = WorkflowTime::Parse(t->RFC3339Nano());
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ(*again, *t);
  }
}

TEST(WorkflowTime, ZeroTimeIsAStateOfItsOwn) {
  const WorkflowTime zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Zoned(), std::nullopt);
  EXPECT_EQ(zero.RFC3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.Display(), "0001-01-01 00:00:00 +0000 UTC");

  // The zero text goes through isZeroText and never reaches base's parser, so it reads as the
  // empty state and not as an error.
  auto read = WorkflowTime::Parse("0001-01-01T00:00:00Z");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->IsZero());
  EXPECT_EQ(*read, zero);

  // The Unix epoch is a real time, not the zero time.
  auto epoch = WorkflowTime::Parse("1970-01-01T00:00:00Z");
  ASSERT_TRUE(epoch);
  EXPECT_FALSE(epoch->IsZero());
  EXPECT_NE(*epoch, zero);
  // Being zero depends only on the optional being empty. A default ZonedTime wrapped in a
  // WorkflowTime is still a real time.
  EXPECT_FALSE(WorkflowTime(base::ZonedTime{}).IsZero());
}

// "0001-01-01T00:00:00" fails because no offset follows the clock, so isZeroText rejects it and
// the parser calls it invalid. "0001-01-01T01:00:00+01:00" is the zero instant, but its non-zero
// offset skips the zero check, so it is out of range.
TEST(WorkflowTime, TextsThatDoNotReadAreErrors) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {"2021-03-04T05:06:07", R"(invalid RFC 3339 time "2021-03-04T05:06:07")"},
      {"2021-03-04 05:06:07Z", R"(invalid RFC 3339 time "2021-03-04 05:06:07Z")"},
      {"2021-13-04T05:06:07Z", R"(invalid RFC 3339 time "2021-13-04T05:06:07Z")"},
      {"2021-02-29T05:06:07Z", R"(invalid RFC 3339 time "2021-02-29T05:06:07Z")"},
      {"2021-03-04T24:00:00Z", R"(invalid RFC 3339 time "2021-03-04T24:00:00Z")"},
      {"2021-03-04T05:06:07+1:00", R"(invalid RFC 3339 time "2021-03-04T05:06:07+1:00")"},
      {"2021-03-04T05:06:07.Z", R"(invalid RFC 3339 time "2021-03-04T05:06:07.Z")"},
      {"", R"(invalid RFC 3339 time "")"},
      {"0001-01-01T00:00:00", R"(invalid RFC 3339 time "0001-01-01T00:00:00")"},
      // Outside base's years, apart from the zero time itself.
      {"0001-01-01T00:00:01Z", R"(RFC 3339 time "0001-01-01T00:00:01Z" is out of range)"},
      {"0001-01-01T01:00:00+01:00",
       R"(RFC 3339 time "0001-01-01T01:00:00+01:00" is out of range)"},
      {"9999-12-31T23:59:59Z", R"(RFC 3339 time "9999-12-31T23:59:59Z" is out of range)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = WorkflowTime::Parse(c.in);
    ASSERT_FALSE(t);
    // Messages are compared as whole strings, quotes around the input included, so a change to
    // base's wording breaks these cases.
    EXPECT_EQ(t.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace vellord::quarn
