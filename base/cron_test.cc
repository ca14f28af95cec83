/*
 * Tests the cron expression parser, the search for the next matching wall-clock reading, its
 * mapping to instants across Berlin's clock changes, and the scheduler's thread on a virtual
 * clock. Table tests run each case under SCOPED_TRACE, so a failure names its spec and starting
 * point. The scheduler test counts firings from inside the job and waits for three before leaving
 * the block that owns the scheduler, whose destruction joins its thread before the recorded runs
 * are read.
 */
#include "base/cron.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/virtual_clock.h"
#include "tests/support/wait.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// Fields in the order year, month, day, hour, minute, second, to keep the tables short.
LocalTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  return LocalTime{y, mo, d, h, mi, s};
}

// Zero-padded text so readings compare as strings and a mismatch prints readably, e.g. "2024-05-01
// 03:00:00".
std::string text(const LocalTime& t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

// Each spec fails differently: four or seven fields, a value past a field's range, a zero step, a
// reversed range, a non-number, an empty list item, a full month name, a signed step, a negative
// value, a double range, and "sat-sun", which runs backwards by number (6 to 0).
TEST(CronSchedule, ExpressionsThatDoNotRead) {
  for (const char* spec :
       {"", "* * * *", "* * * * * * *", "60 * * * * *", "* 60 * * * *", "* * 24 * * *",
        "* * * 0 * *", "* * * 32 * *", "* * * * 13 * *", "* * * * * 8", "*/0 * * * * *",
        "5-1 * * * * *", "a * * * * *", "1,,2 * * * * *", "* * * * JANUARY *", "*/+5 * * * * *",
        "-1 * * * * *", "1-2-3 * * * * *", "* * * * * sat-sun"}) {
    SCOPED_TRACE(spec);
    auto s = CronSchedule::Parse(spec);
    ASSERT_FALSE(s);
    // Only the quoted-spec prefix is checked; the field named after it is not.
    EXPECT_TRUE(s.error().Text().starts_with(fmt::format("cron expression \"{}\": ", spec)))
        << s.error().Text();
  }
}

// Worked steps: "10-20/5" gives 10, 15, 20, so after 16 comes 20; "10/20" gives 10, 30, 50, so
// after 31 comes 50. The search is strictly after `after`, so "0 0 3" from 03:00:00 gives the next
// day.
TEST(CronSchedule, NextReadingOfEachFieldForm) {
  struct Case {
    std::string_view spec;
    LocalTime after;
    std::string_view next;
  } cases[] = {
      {"0 0 3 * * *", at(2024, 5, 1, 2, 59, 59), "2024-05-01 03:00:00"},
      {"0 0 3 * * *", at(2024, 5, 1, 3, 0, 0), "2024-05-02 03:00:00"},
      {"0 0 3 * *", at(2024, 12, 31, 4, 0, 0), "2025-01-01 03:00:00"},  // no day of week
      {"*/15 * * * * *", at(2024, 5, 1, 0, 0, 14), "2024-05-01 00:00:15"},
      {"10-20/5 * * * * *", at(2024, 5, 1, 0, 0, 16), "2024-05-01 00:00:20"},
      {"10/20 * * * * *", at(2024, 5, 1, 0, 0, 31), "2024-05-01 00:00:50"},
      {"1,3,5 * * * * *", at(2024, 5, 1, 0, 0, 3), "2024-05-01 00:00:05"},
      {"0 30 * * * ?", at(2024, 5, 1, 23, 45, 0), "2024-05-02 00:30:00"},
      {"0 0 0 29 2 *", at(2023, 3, 1, 0, 0, 0), "2024-02-29 00:00:00"},
      {"0 0 12 * feb-Mar *", at(2024, 3, 31, 13, 0, 0), "2025-02-01 12:00:00"},
      {"0 0 12 * * MON", at(2024, 5, 1, 0, 0, 0), "2024-05-06 12:00:00"},  // a Wednesday
      {"0 0 12 * * 0", at(2024, 5, 1, 0, 0, 0), "2024-05-05 12:00:00"},
      {"0 0 12 * * 7", at(2024, 5, 1, 0, 0, 0), "2024-05-05 12:00:00"},
      {"0 0 12 * * sat,SUN", at(2024, 5, 1, 0, 0, 0), "2024-05-04 12:00:00"},
      {"0 0 12 * * fri-sat", at(2024, 5, 1, 0, 0, 0), "2024-05-03 12:00:00"},
      // Both day fields restricted: either matches.
      {"0 0 12 15 * mon", at(2024, 5, 7, 0, 0, 0), "2024-05-13 12:00:00"},
      {"0 0 12 8 * mon", at(2024, 5, 7, 0, 0, 0), "2024-05-08 12:00:00"},
      {"0 0 0 31 * *", at(2024, 4, 1, 0, 0, 0), "2024-05-31 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} after {}", c.spec, text(c.after)));
    auto s = CronSchedule::Parse(c.spec);
    ASSERT_TRUE(s) << s.error().Text();
    auto next = s->NextReading(c.after);
    ASSERT_TRUE(next);
    EXPECT_EQ(text(*next), c.next);
    // NextReading's answer must also pass Matches, so the two cannot drift apart.
    EXPECT_TRUE(s->Matches(*next));
  }
  // February 30 never occurs, so the five-year search ends with none.
  EXPECT_FALSE(CronSchedule::Parse("0 0 0 30 2 *")->NextReading(at(2024, 1, 1, 0, 0, 0)));
}

// In Berlin in 2024 clocks jump from 02:00 to 03:00 on 03-31 and fall from 03:00 back to 02:00 on
// 10-27. In the third case 02:30 CEST is 00:30Z; its second showing at 01:30Z does not fire, so
// the next is 03:00 CET at 02:00Z.
TEST(CronSchedule, ClockChangesSkipTheMissingHourAndFireTheDoubledOnce) {
  const Zone berlin = *Zone::Load("Europe/Berlin");
  const auto utc = [](std::string_view t) { return ParseRFC3339(t)->time; };
  struct Case {
    std::string_view spec;
    std::string_view after;
    std::vector<std::string_view> firings;  // in UTC
  } cases[] = {
      // 02:30 does not happen on 2024-03-31 in Berlin: the next is on 04-01.
      {"0 30 2 * * *", "2024-03-30T12:00:00Z", {"2024-04-01T00:30:00Z"}},
      // 02:30 happens twice on 2024-10-27; it fires at the first.
      {"0 30 2 * * *", "2024-10-26T12:00:00Z", {"2024-10-27T00:30:00Z", "2024-10-28T01:30:00Z"}},
      {"0 */30 * * * *", "2024-10-27T00:10:00Z",
       {"2024-10-27T00:30:00Z", "2024-10-27T02:00:00Z", "2024-10-27T02:30:00Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} after {}", c.spec, c.after));
    auto s = CronSchedule::Parse(c.spec);
    ASSERT_TRUE(s);
    TimePoint t = utc(c.after);
    for (std::string_view want : c.firings) {
      auto next = s->Next(t, berlin);
      ASSERT_TRUE(next);
      EXPECT_EQ(FormatRFC3339(InZone(*next)), want);
      // Each search starts at the previous firing, so a firing is never found twice.
      t = *next;
    }
  }
}

TEST(CronScheduler, RunsTheJobAtEachFiringOnItsOwnThread) {
  const Zone berlin = *Zone::Load("Europe/Berlin");
  // 2024-05-01 02:59:58 in Berlin.
  VirtualClock clock(1'714'525'198, VirtualClock::SleepMode::kMoveTime);
  std::mutex mu;
  std::vector<TimePoint> runs;
  std::atomic<int> count{0};
  {
    CronScheduler cron(berlin, clock);
    // An unparsable spec is refused, leaving one job.
    EXPECT_FALSE(cron.Add("not a spec", [] {}));
    ASSERT_TRUE(cron.Add("0 0 3 * * *", [&] {
      std::lock_guard lock(mu);
      runs.push_back(clock.Now());
      ++count;
    }));
    cron.Start();
    // A second Start must neither fail nor start another thread; the firings below still come once
    // a day.
    cron.Start();
    // More than three runs may be recorded before the scheduler stops, hence the >= checks below.
    ASSERT_TRUE(test_support::WaitUntil([&] { return count >= 3; }));
  }
  std::lock_guard lock(mu);
  ASSERT_GE(runs.size(), 3u);
  // In May Berlin is on summer time, +02:00.
  EXPECT_EQ(FormatRFC3339(InZone(runs[0], berlin)), "2024-05-01T03:00:00+02:00");
  EXPECT_EQ(FormatRFC3339(InZone(runs[1], berlin)), "2024-05-02T03:00:00+02:00");
  EXPECT_EQ(FormatRFC3339(InZone(runs[2], berlin)), "2024-05-03T03:00:00+02:00");
}

}  // namespace
}  // namespace base
