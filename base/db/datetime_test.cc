#include "base/db/datetime.h"

#include <gtest/gtest.h>

namespace base::db {
namespace {

using namespace std::chrono_literals;

TimePoint utc(std::string_view rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << t.error().Text();
  return t ? t->time : TimePoint();
}

TEST(Datetime, WritesAndReadsReadingsInTheZone) {
  auto johannesburg = Zone::Load("Africa/Johannesburg");
  auto new_york = Zone::Load("America/New_York");
  ASSERT_TRUE(johannesburg && new_york);
  struct Case {
    const char* instant;
    Zone zone;
    const char* text;
  } cases[] = {
      {"2021-03-04T05:06:07.123Z", Zone::Utc(), "2021-03-04 05:06:07.123"},
      {"2021-03-04T05:06:07.123Z", *johannesburg, "2021-03-04 07:06:07.123"},
      {"2021-07-01T12:00:00.999Z", *new_york, "2021-07-01 08:00:00.999"},  // summer time
      {"2021-01-01T00:00:00Z", *new_york, "2020-12-31 19:00:00.000"},
      {"1969-12-31T23:59:59.5Z", Zone::Utc(), "1969-12-31 23:59:59.500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instant);
    const TimePoint t = utc(c.instant);
    EXPECT_EQ(FormatDatetime(t, c.zone), c.text);
    auto back = ParseDatetime(c.text, c.zone);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, t);
  }
}

TEST(Datetime, ReadingsAroundClockChanges) {
  auto new_york = Zone::Load("America/New_York");
  ASSERT_TRUE(new_york);
  // 01:30 is shown twice on 2021-11-07: the earlier instant (still summer time) is taken.
  auto twice = ParseDatetime("2021-11-07 01:30:00", *new_york);
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, utc("2021-11-07T05:30:00Z"));
  // 02:30 is skipped on 2021-03-14: the offset before the change applies.
  auto skipped = ParseDatetime("2021-03-14 02:30:00", *new_york);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, utc("2021-03-14T07:30:00Z"));
}

TEST(Datetime, ParseAcceptsFractionsAndRefusesNonsense) {
  auto micro = ParseDatetime("2021-03-04T05:06:07.123456789", Zone::Utc());
  ASSERT_TRUE(micro);
  EXPECT_EQ(*micro, utc("2021-03-04T05:06:07.123456Z"));  // cut to microseconds
  auto whole = ParseDatetime("2021-03-04 05:06:07", Zone::Utc());
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, utc("2021-03-04T05:06:07Z"));
  for (const char* bad : {"", "2021-02-30 00:00:00", "2021-03-04 24:00:00", "2021-03-04 05:06",
                          "2021-03-04 05:06:07.", "2021-03-04 05:06:07Z", "0000-00-00 00:00:00",
                          "2021-03-04 05:06:07.1234567890"}) {
    SCOPED_TRACE(bad);
    auto t = ParseDatetime(bad, Zone::Utc());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Text(), fmt::format("invalid DATETIME value \"{}\"", bad));
  }
}

}  // namespace
}  // namespace base::db
