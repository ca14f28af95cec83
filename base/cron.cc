#include "base/cron.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <span>
#include <utility>

#include <date/date.h>
#include <fmt/format.h>

#include "base/parse.h"

namespace base {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDayNames = {"sun", "mon", "tue", "wed",
                                                       "thu", "fri", "sat"};

struct FieldRule {
  std::string_view name;
  unsigned low, high;                 // the values the field may hold
  std::span<const std::string_view> names;  // names for low, low + 1, ...
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A number or a name of the field; none when it is neither or out of the field's range.
std::optional<unsigned> value(std::string_view text, const FieldRule& rule) {
  if (!rule.names.empty()) {
    const std::string name = lower(text);
    for (size_t i = 0; i < rule.names.size(); ++i) {
      if (name == rule.names[i]) return rule.low + static_cast<unsigned>(i);
    }
  }
  if (text.empty() || text.size() > 4 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto n = ParseIntDecimal(text);
  if (!n || *n < rule.low || *n > rule.high) return std::nullopt;
  return static_cast<unsigned>(*n);
}

// The values of one field as bits; `any` tells whether it was "*" or "?". False when the
// text does not read.
bool parseField(std::string_view text, const FieldRule& rule, std::vector<bool>& bits,
                bool& any) {
  bits.assign(rule.high + 1, false);
  any = text == "*" || text == "?";
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string_view part =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    std::string_view range = part;
    unsigned step = 1;
    if (const size_t slash = part.find('/'); slash != std::string_view::npos) {
      range = part.substr(0, slash);
      const auto n = ParseIntDecimal(part.substr(slash + 1));
      if (!n || *n < 1 || *n > rule.high + 1 || part.substr(slash + 1).starts_with('+')) {
        return false;
      }
      step = static_cast<unsigned>(*n);
    }
    unsigned from = rule.low, to = rule.high;
    if (range != "*" && range != "?") {
      const size_t dash = range.find('-');
      const auto first = value(range.substr(0, dash), rule);
      if (!first) return false;
      from = *first;
      if (dash != std::string_view::npos) {
        const auto last = value(range.substr(dash + 1), rule);
        if (!last || *last < from) return false;
        to = *last;
      } else if (part.find('/') == std::string_view::npos) {
        to = from;  // "a" alone; "a/n" runs to the field's last
      }
    }
    for (unsigned v = from; v <= to; v += step) bits[v] = true;
  }
  return true;
}

template <size_t N>
void copyBits(const std::vector<bool>& from, std::bitset<N>& to) {
  for (size_t i = 0; i < N && i < from.size(); ++i) to[i] = from[i];
}

}  // namespace

Result<CronSchedule> CronSchedule::Parse(std::string_view spec) {
  std::vector<std::string_view> fields;
  for (size_t i = 0; i < spec.size();) {
    while (i < spec.size() && std::isspace(static_cast<unsigned char>(spec[i]))) ++i;
    size_t j = i;
    while (j < spec.size() && !std::isspace(static_cast<unsigned char>(spec[j]))) ++j;
    if (j > i) fields.push_back(spec.substr(i, j - i));
    i = j;
  }
  const auto fail = [spec](std::string_view why) {
    return base::Fail(base::Errorf("cron expression \"{}\": {}", spec, why));
  };
  if (fields.size() == 5) fields.push_back("*");
  if (fields.size() != 6) return fail("wants six fields, seconds first");

  const FieldRule rules[] = {
      {"second", 0, 59, {}},
      {"minute", 0, 59, {}},
      {"hour", 0, 23, {}},
      {"day-of-month", 1, 31, {}},
      {"month", 1, 12, kMonthNames},
      {"day-of-week", 0, 7, kDayNames},
  };
  CronSchedule s;
  std::vector<bool> bits;
  bool any = false;
  for (size_t i = 0; i < 6; ++i) {
    if (!parseField(fields[i], rules[i], bits, any)) {
      return fail(fmt::format("bad {} field", rules[i].name));
    }
    switch (i) {
      case 0: copyBits(bits, s.seconds_); break;
      case 1: copyBits(bits, s.minutes_); break;
      case 2: copyBits(bits, s.hours_); break;
      case 3: copyBits(bits, s.days_); s.anyDay_ = any; break;
      case 4: copyBits(bits, s.months_); break;
      case 5:
        if (bits[7]) bits[0] = true;  // 7 is Sunday too
        copyBits(bits, s.weekdays_);
        s.anyWeekday_ = any;
        break;
    }
  }
  return s;
}

namespace {

// A reading as a day and a second of that day, for stepping.
struct Cursor {
  date::sys_days day;
  int64_t second = 0;  // 0 to 86399

  [[nodiscard]] LocalTime Reading() const {
    const date::year_month_day ymd(day);
    return LocalTime{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), static_cast<unsigned>(second / 3600),
                     static_cast<unsigned>(second / 60 % 60), static_cast<unsigned>(second % 60)};
  }
  void NextDay() {
    day += date::days(1);
    second = 0;
  }
  void At(int64_t s) {
    if (s >= 86400) {
      NextDay();
    } else {
      second = s;
    }
  }
};

}  // namespace

bool CronSchedule::dayMatches(unsigned dayOfMonth, unsigned weekday) const {
  if (anyDay_ && anyWeekday_) return true;
  if (anyDay_) return weekdays_[weekday];
  if (anyWeekday_) return days_[dayOfMonth];
  return days_[dayOfMonth] || weekdays_[weekday];
}

bool CronSchedule::Matches(const LocalTime& t) const {
  const date::year_month_day ymd{date::year(t.year), date::month(t.month), date::day(t.day)};
  if (!ymd.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return false;
  return months_[t.month] && dayMatches(t.day, date::weekday(date::sys_days(ymd)).c_encoding()) &&
         hours_[t.hour] && minutes_[t.minute] && seconds_[t.second];
}

std::optional<LocalTime> CronSchedule::NextReading(const LocalTime& after) const {
  const date::year_month_day start{date::year(after.year), date::month(after.month),
                                   date::day(after.day)};
  if (!start.ok()) return std::nullopt;
  Cursor c{date::sys_days(start), after.hour * 3600 + after.minute * 60 + after.second};
  c.At(c.second + 1);
  const date::sys_days limit = c.day + date::days(5 * 366);
  while (c.day <= limit) {
    const LocalTime t = c.Reading();
    const date::year_month_day ymd(c.day);
    if (!months_[t.month]) {
      c.day = date::sys_days(ymd.year() / ymd.month() / date::last) + date::days(1);
      c.second = 0;
      continue;
    }
    if (!dayMatches(t.day, date::weekday(c.day).c_encoding())) {
      c.NextDay();
      continue;
    }
    if (!hours_[t.hour]) {
      c.At((t.hour + 1) * 3600);
      continue;
    }
    if (!minutes_[t.minute]) {
      c.At(t.hour * 3600 + (t.minute + 1) * 60);
      continue;
    }
    if (!seconds_[t.second]) {
      c.At(c.second + 1);
      continue;
    }
    return t;
  }
  return std::nullopt;
}

std::optional<TimePoint> CronSchedule::Next(TimePoint after, const Zone& zone) const {
  LocalTime reading = ToLocal(after, zone);
  // Readings a clock change skips, or whose first instant has passed, are stepped over.
  for (int skipped = 0; skipped < 10'000; ++skipped) {
    const auto next = NextReading(reading);
    if (!next) return std::nullopt;
    const LocalInstants at = FromLocal(*next, zone);
    if (at.count > 0 && at.earlier > after) return at.earlier;
    reading = *next;
  }
  return std::nullopt;
}

struct CronScheduler::State {
  struct Entry {
    CronSchedule schedule;
    std::function<void()> job;
    std::optional<TimePoint> next;  // none until the thread first sees the entry
  };

  State(Zone z, const Clock& c) : zone(z), clock(c) {}

  const Zone zone;
  const Clock& clock;
  std::mutex mu;
  std::vector<Entry> entries;  // under mu
  bool started = false;        // under mu
  bool stopping = false;       // under mu

  void Run() {
    for (;;) {
      const TimePoint now = clock.Now();
      std::vector<std::function<void()>> due;
      std::optional<TimePoint> earliest;
      {
        std::lock_guard lock(mu);
        if (stopping) return;
        for (Entry& e : entries) {
          if (!e.next) e.next = e.schedule.Next(now, zone);
          if (e.next && *e.next <= now) {
            due.push_back(e.job);
            e.next = e.schedule.Next(*e.next, zone);
          }
          if (e.next && (!earliest || *e.next < *earliest)) earliest = e.next;
        }
      }
      for (const auto& job : due) job();
      if (!due.empty()) continue;
      // Waits of at most a second, so that a stop is seen soon.
      Duration wait = 1s;
      if (earliest && *earliest - now < wait) wait = *earliest - now;
      clock.Sleep(wait);
    }
  }
};

CronScheduler::CronScheduler(Zone zone, const Clock& clock)
    : state_(std::make_shared<State>(zone, clock)) {}

CronScheduler::~CronScheduler() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  if (thread_.joinable()) thread_.join();
}

Status CronScheduler::Add(std::string_view spec, std::function<void()> job) {
  auto schedule = CronSchedule::Parse(spec);
  if (!schedule) return base::Fail(schedule.error());
  std::lock_guard lock(state_->mu);
  state_->entries.push_back({std::move(*schedule), std::move(job), std::nullopt});
  return base::Ok();
}

void CronScheduler::Start() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->started) return;
    state_->started = true;
  }
  thread_ = std::thread([state = state_] { state->Run(); });
}

}  // namespace base
