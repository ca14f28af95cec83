#pragma once

// Cron expressions with a seconds field, and a scheduler that runs jobs by them.
//
//   auto schedule = base::CronSchedule::Parse("0 0 3 * * *");   // 03:00:00 every day
//   base::CronScheduler cron(base::Zone::Local());
//   if (auto added = cron.Add("0 0 3 * * *", [] { cleanUp(); }); !added) ...
//   cron.Start();
//
// An expression has six fields, seconds first: second, minute, hour, day of month, month,
// day of week; the day of week may be left out (five fields). Each field is "*" or "?"
// (any), a number, a range "a-b", a step "*/n", "a-b/n" or "a/n" (a to the field's last),
// or a comma list of these. Months and days of week may be named by their three-letter
// English names in any letter case (JAN, mon); 0 and 7 both mean Sunday. When both the day
// of month and the day of week are restricted, a day matches when either matches.
//
// Times are wall-clock readings in the schedule's zone: a reading that a clock change skips
// does not fire, and one that a clock change shows twice fires once, at its first instant.
//
// CronSchedule is an immutable value, safe from any thread.

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/time_text.h"

namespace base {

class CronSchedule {
 public:
  // The error names the field that is wrong: "cron expression \"...\": bad hour field".
  [[nodiscard]] static Result<CronSchedule> Parse(std::string_view spec);

  // Whether reading `t` matches every field.
  [[nodiscard]] bool Matches(const LocalTime& t) const;
  // The first reading after `after` that matches; none within the next five years.
  [[nodiscard]] std::optional<LocalTime> NextReading(const LocalTime& after) const;
  // The first instant after `after` at which a clock in `zone` shows a matching reading,
  // by the rules above; none within the next five years.
  [[nodiscard]] std::optional<TimePoint> Next(TimePoint after, const Zone& zone) const;

 private:
  [[nodiscard]] bool dayMatches(unsigned dayOfMonth, unsigned weekday) const;

  std::bitset<60> seconds_, minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_;       // 1 to 31
  std::bitset<13> months_;     // 1 to 12
  std::bitset<7> weekdays_;    // 0 Sunday to 6 Saturday
  bool anyDay_ = true;         // the day-of-month field was "*" or "?"
  bool anyWeekday_ = true;
};

// Runs jobs at the times of their schedules on one thread of its own, one job at a time in
// the order they were added when several are due at once. Jobs added after Start wait for
// their first firing like the others.
//
// Lifetime: the program keeps its scheduler for the life of the process. Destroying it stops
// the thread (after the running job, within a second of its wait) and joins it; the clock
// must outlive it. Add and Start may be called from any thread.
class CronScheduler {
 public:
  explicit CronScheduler(Zone zone, const Clock& clock = SystemClock());
  ~CronScheduler();
  CronScheduler(const CronScheduler&) = delete;
  CronScheduler& operator=(const CronScheduler&) = delete;

  // The expression's error when it does not parse; the job is then not added.
  [[nodiscard]] Status Add(std::string_view spec, std::function<void()> job);
  // Starts the thread; later calls do nothing.
  void Start();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace base
