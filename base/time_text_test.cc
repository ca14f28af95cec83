#include "base/time_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

// 2021-03-04 05:06:07 UTC.
constexpr TimePoint kExample{std::chrono::sys_days{std::chrono::year{2021} / 3 / 4} + 5h + 6min +
                             7s};

Zone johannesburg() {
  auto zone = Zone::Load("Africa/Johannesburg");
  EXPECT_TRUE(zone) << "tzdata is missing Africa/Johannesburg";
  return zone.value_or(Zone());
}

TEST(TimeText, FormatsInUtcAndInAZone) {
  const Zone sast = johannesburg();
  struct Case {
    const char* name;
    std::string (*format)(const ZonedTime&);
    TimePoint time;
    const Zone& zone;
    const char* want;
  };
  const Zone utc;
  const Case cases[] = {
      {"rfc3339", FormatRFC3339, kExample, utc, "2021-03-04T05:06:07Z"},
      {"rfc3339 cuts fraction", FormatRFC3339, kExample + 999ms, utc, "2021-03-04T05:06:07Z"},
      {"rfc3339 offset", FormatRFC3339, kExample, sast, "2021-03-04T07:06:07+02:00"},
      {"nano whole", FormatRFC3339Nano, kExample, utc, "2021-03-04T05:06:07Z"},
      {"nano half", FormatRFC3339Nano, kExample + 500ms, utc, "2021-03-04T05:06:07.5Z"},
      {"nano all digits", FormatRFC3339Nano, kExample + 123456789ns, sast,
       "2021-03-04T07:06:07.123456789+02:00"},
      {"millis utc", FormatISO8601Millis, kExample + 123ms, utc, "2021-03-04T05:06:07.123Z"},
      {"millis whole", FormatISO8601Millis, kExample, utc, "2021-03-04T05:06:07.000Z"},
      {"millis zone", FormatISO8601Millis, kExample + 250ms + 999us, sast,
       "2021-03-04T07:06:07.250+02:00"},
      {"display", FormatDisplay, kExample, utc, "2021-03-04 05:06:07 +0000 UTC"},
      {"display fraction", FormatDisplay, kExample + 500ms, sast,
       "2021-03-04 07:06:07.5 +0200 SAST"},
      {"log stamp", FormatLogStamp, kExample, sast, "2021/03/04 07:06:07"},
      {"before 1970", FormatRFC3339Nano, TimePoint{-1500ms}, utc, "1969-12-31T23:59:58.5Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.format(InZone(c.time, c.zone)), c.want);
  }
}

TEST(TimeText, ZoneWithoutAbbreviationShowsItsOffsetTwice) {
  const ZonedTime t{kExample, -(5h + 30min), ""};
  EXPECT_EQ(FormatDisplay(t), "2021-03-03 23:36:07 -0530 -0530");
  EXPECT_EQ(FormatRFC3339(t), "2021-03-03T23:36:07-05:30");
}

TEST(TimeText, LoadsZonesByName) {
  EXPECT_EQ(Zone::Load("")->Name(), "UTC");
  EXPECT_EQ(Zone::Load("UTC")->Name(), "UTC");
  EXPECT_EQ(Zone::Load("Local")->Name(), "Local");
  EXPECT_EQ(Zone::Load("Africa/Johannesburg")->Name(), "Africa/Johannesburg");

  for (const char* name : {"Mars/Olympus", "africa/johannesburg", "../../etc/passwd"}) {
    SCOPED_TRACE(name);
    auto zone = Zone::Load(name);
    ASSERT_FALSE(zone);
    EXPECT_EQ(zone.error().Text(), std::string("unknown time zone ") + name);
  }
}

TEST(TimeText, ZoneOffsetFollowsDaylightSaving) {
  auto berlin = Zone::Load("Europe/Berlin");
  ASSERT_TRUE(berlin);
  const TimePoint summer = std::chrono::sys_days{std::chrono::year{2021} / 7 / 1} + 12h;
  EXPECT_EQ(FormatDisplay(InZone(kExample, *berlin)), "2021-03-04 06:06:07 +0100 CET");
  EXPECT_EQ(FormatDisplay(InZone(summer, *berlin)), "2021-07-01 14:00:00 +0200 CEST");
}

TEST(TimeText, ParseKeepsTheWrittenOffset) {
  struct Case {
    const char* text;
    TimePoint instant;
    std::chrono::seconds offset;
  };
  const Case cases[] = {
      {"2021-03-04T05:06:07Z", kExample, 0s},
      {"2021-03-04T06:06:07+01:00", kExample, 1h},
      {"2021-03-03T23:36:07-05:30", kExample, -(5h + 30min)},
      {"2021-03-04T05:06:07.5Z", kExample + 500ms, 0s},
      {"2021-03-04T07:06:07.123456789+02:00", kExample + 123456789ns, 2h},
      {"2021-03-04T05:06:07.1234567891Z", kExample + 123456789ns, 0s},
      {"2024-02-29T00:00:00Z", std::chrono::sys_days{std::chrono::year{2024} / 2 / 29}, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(t->time, c.instant);
    EXPECT_EQ(t->offset, c.offset);
  }
  // Written back as read: same offset, a fraction only when there is one.
  for (const char* text : {"2021-03-04T06:06:07+01:00", "2021-03-04T06:06:07.5+01:00",
                           "2021-03-04T05:06:07Z", "2021-03-03T23:36:07.25-05:30"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FormatRFC3339Nano(*ParseRFC3339(text)), text);
  }
  EXPECT_EQ(*ParseRFC3339("2021-03-04T05:06:07Z"), InZone(kExample));
}

TEST(TimeText, ParseRejectsMalformedText) {
  for (const char* text : {
           "", "2021-03-04", "2021-03-04 05:06:07Z", "2021-03-04T05:06:07", "2021-03-04T05:06:07z",
           "2021-03-04T05:06:07.Z", "2021-03-04T05:06:07+0100", "2021-03-04T05:06:07+01",
           "2021-03-04T05:06:07Z ", "2021-3-04T05:06:07Z", "2021-02-29T05:06:07Z",
           "2021-13-04T05:06:07Z", "2021-03-04T24:00:00Z", "2021-03-04T05:60:07Z",
           "2021-03-04T05:06:60Z", "2021-03-04T05:06:07+24:00", "2021-03-04T05:06:07+01:60",
           "+021-03-04T05:06:07Z", "9999-12-31T23:59:59Z", "1000-01-01T00:00:00Z"}) {
    SCOPED_TRACE(text);
    auto t = ParseRFC3339(text);
    ASSERT_FALSE(t);
    EXPECT_NE(t.error().Text().find("RFC 3339 time"), std::string::npos) << t.error().Text();
  }
}

TEST(TimeText, WallClockReadingsAcrossClockChanges) {
  const Zone berlin = *Zone::Load("Europe/Berlin");
  const auto utc = [](std::string_view text) { return ParseRFC3339(text)->time; };
  struct Case {
    LocalTime local;
    int count;
    std::string_view earlier, later;
  } cases[] = {
      {{2024, 1, 15, 12, 0, 0}, 1, "2024-01-15T11:00:00Z", ""},
      {{2024, 7, 15, 12, 0, 0}, 1, "2024-07-15T10:00:00Z", ""},
      {{2024, 3, 31, 2, 30, 0}, 0, "", ""},  // spring: 02:00 to 03:00 does not happen
      {{2024, 3, 31, 3, 0, 0}, 1, "2024-03-31T01:00:00Z", ""},
      {{2024, 10, 27, 2, 30, 0}, 2, "2024-10-27T00:30:00Z", "2024-10-27T01:30:00Z"},
      {{2024, 2, 30, 12, 0, 0}, 0, "", ""},
      {{2024, 1, 15, 24, 0, 0}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}-{}-{} {}:{}", c.local.year, c.local.month, c.local.day,
                             c.local.hour, c.local.minute));
    const LocalInstants got = FromLocal(c.local, berlin);
    ASSERT_EQ(got.count, c.count);
    if (c.count >= 1) {
      EXPECT_EQ(got.earlier, utc(c.earlier));
      EXPECT_EQ(ToLocal(got.earlier, berlin), c.local);
    }
    if (c.count == 2) {
      EXPECT_EQ(got.later, utc(c.later));
      EXPECT_EQ(ToLocal(got.later, berlin), c.local);
    }
  }
  const LocalInstants inUtc = FromLocal({2024, 3, 31, 2, 30, 0}, Zone::Utc());
  ASSERT_EQ(inUtc.count, 1);
  EXPECT_EQ(inUtc.earlier, utc("2024-03-31T02:30:00Z"));
}

}  // namespace
}  // namespace base
