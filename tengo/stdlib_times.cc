// The times module: durations as int nanoseconds, times in zones of the system's
// time-zone database, Go's layouts.

#include <chrono>

#include <fmt/format.h>

#include "tengo/stdlib.h"
#include "tengo/stdlib_support.h"
#include "tengo/duration_text.h"
#include "tengo/run_control.h"
#include "tengo/time_layout.h"
#include "tengo/time_value.h"
#include "tengo/value_ops.h"

namespace tengo {

ModuleAttrs TimesModule();

namespace {

using R = base::Result<Value>;
using Args = std::span<const Value>;

// Durations are int nanoseconds, so an hour is 3.6e12 and far inside int64.
constexpr int64_t kSecond = 1000000000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;

Value TimeOf(TimeValue t) { return New<TimeObj>(std::move(t)); }

// The system clock gives nanoseconds since the Unix epoch. LocalTime gets 0 seconds and that whole
// count as nanoseconds.
TimeValue Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return LocalTime(0, ns);
}

// Go's Duration.Hours/Minutes/Seconds: whole units plus the remainder as a fraction.
double DurationIn(int64_t d, int64_t unit) {
  // Whole units and the remainder are converted separately, so a large count keeps its precision.
  // 5400e9 ns in hours is 1 + 1800e9/3600e9 = 1.5. For -5400e9 both parts are negative, because
  // C++ division truncates toward zero: -1 + -0.5 = -1.5.
  return static_cast<double>(d / unit) + static_cast<double>(d % unit) / static_cast<double>(unit);
}

void AddTimesConstants(ModuleBuilder& b) {
  b.Int("nanosecond", 1)
      .Int("microsecond", 1000)
      .Int("millisecond", 1000000)
      .Int("second", kSecond)
      .Int("minute", kMinute)
      .Int("hour", kHour);
  static constexpr const char* kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                            "july",    "august",   "september", "october", "november", "december"};
  // Months are numbered from 1, so january is 1 and december is 12.
  for (int i = 0; i < 12; ++i) b.Int(kMonths[i], i + 1);
  // The layout constants are built from the reference-date tokens that NextChunk recognizes in
  // FormatLayout and ParseLayout.
  b.Str("format_ansic", "Mon Jan _2 15:04:05 2006")
      .Str("format_unix_date", "Mon Jan _2 15:04:05 MST 2006")
      .Str("format_ruby_date", "Mon Jan 02 15:04:05 -0700 2006")
      .Str("format_rfc822", "02 Jan 06 15:04 MST")
      .Str("format_rfc822z", "02 Jan 06 15:04 -0700")
      .Str("format_rfc850", "Monday, 02-Jan-06 15:04:05 MST")
      .Str("format_rfc1123", "Mon, 02 Jan 2006 15:04:05 MST")
      .Str("format_rfc1123z", "Mon, 02 Jan 2006 15:04:05 -0700")
      .Str("format_rfc3339", "2006-01-02T15:04:05Z07:00")
      .Str("format_rfc3339_nano", "2006-01-02T15:04:05.999999999Z07:00")
      .Str("format_kitchen", "3:04PM")
      .Str("format_stamp", "Jan _2 15:04:05")
      .Str("format_stamp_milli", "Jan _2 15:04:05.000")
      .Str("format_stamp_micro", "Jan _2 15:04:05.000000")
      .Str("format_stamp_nano", "Jan _2 15:04:05.000000000");
}

// Functions of one duration.
void AddDurationFunctions(ModuleBuilder& b) {
  struct Unit {
    const char* name;
    int64_t unit;
  };
  // The three unit functions share one body, and each lambda captures its own unit by value.
  for (Unit u : {Unit{"duration_hours", kHour}, Unit{"duration_minutes", kMinute}, Unit{"duration_seconds", kSecond}}) {
    b.Fn(u.name, [unit = u.unit](Args a) -> R {
      // ArgReader is given exactly one argument. A failed read is recorded inside r, and a single
      // check after all reads returns the first failure.
      ArgReader r(a, 1);
      int64_t d = r.Int(0);
      if (!r) return r.Failure();
      return Value::Float(DurationIn(d, unit));
    });
  }
  b.Fn("duration_nanoseconds", [](Args a) -> R {
    ArgReader r(a, 1);
    int64_t d = r.Int(0);
    if (!r) return r.Failure();
    // Durations already are nanoseconds, so the int comes back unchanged.
    return Value::Int(d);
  });
  b.Fn("duration_string", [](Args a) -> R {
    ArgReader r(a, 1);
    int64_t d = r.Int(0);
    if (!r) return r.Failure();
    return NewString(DurationString(d));
  });
  b.Fn("parse_duration", [](Args a) -> R {
    ArgReader r(a, 1);
    std::string s = r.String(0);
    if (!r) return r.Failure();
    auto d = ParseDuration(s);
    if (!d) return base::Fail(d.error());
    return Value::Int(*d);
  });
  b.Fn("sleep", [](Args a) -> R {
    ArgReader r(a, 1);
    int64_t d = r.Int(0);
    if (!r) return r.Failure();
    // An abort of the run ends the sleep at once, and the run with it.
    if (!SleepInRun(std::chrono::nanoseconds(d))) return base::Fail(ErrScriptAborted);
    return Value();
  });
  b.Fn("month_string", [](Args a) -> R {
    ArgReader r(a, 1);
    int64_t m = r.Int(0);
    if (!r) return r.Failure();
    static constexpr const char* kNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
    if (m >= 1 && m <= 12) return NewString(kNames[m - 1]);
    // A month outside 1..12 is not an error; 13 gives the string "%!Month(13)".
    return NewString(fmt::format("%!Month({})", m));
  });
}

// Functions of one time giving an int.
void AddFieldFunctions(ModuleBuilder& b) {
  struct Field {
    const char* name;
    int64_t (*get)(const TimeValue&);
  };
  // The lambdas capture nothing, so each converts to a plain function pointer and the table can be
  // constexpr.
  static constexpr Field kFields[] = {
      {"time_year", [](const TimeValue& t) -> int64_t { return CivilOf(LocalSeconds(t)).year; }},
      {"time_month", [](const TimeValue& t) -> int64_t { return CivilOf(LocalSeconds(t)).month; }},
      {"time_day", [](const TimeValue& t) -> int64_t { return CivilOf(LocalSeconds(t)).day; }},
      {"time_weekday", [](const TimeValue& t) -> int64_t { return Weekday(LocalSeconds(t)); }},
      {"time_hour", [](const TimeValue& t) -> int64_t { return CivilOf(LocalSeconds(t)).hour; }},
      {"time_minute", [](const TimeValue& t) -> int64_t { return CivilOf(LocalSeconds(t)).minute; }},
      {"time_second", [](const TimeValue& t) -> int64_t { return CivilOf(LocalSeconds(t)).second; }},
      {"time_nanosecond", [](const TimeValue& t) -> int64_t { return t.nsec; }},
      {"time_unix", [](const TimeValue& t) -> int64_t { return t.sec; }},
      {"time_unix_nano",
       [](const TimeValue& t) -> int64_t {
         // The arithmetic is done in uint64_t so a far-off time wraps instead of overflowing a
         // signed int: sec 1, nsec 5 gives 1000000005.
         return static_cast<int64_t>(static_cast<uint64_t>(t.sec) * 1000000000u + static_cast<uint64_t>(t.nsec));
       }},
  };
  for (const Field& f : kFields) {
    b.Fn(f.name, [get = f.get](Args a) -> R {
      ArgReader r(a, 1);
      TimeValue t = r.Time(0);
      if (!r) return r.Failure();
      return Value::Int(get(t));
    });
  }
}

void AddTimeFunctions(ModuleBuilder& b) {
  b.Fn("date", [](Args a) -> R {
    // Takes year, month, day, hour, minute, second and nanosecond, plus an optional zone name that
    // defaults to "Local".
    ArgReader r(a, 7, 8);
    int64_t f[7];
    for (size_t i = 0; i < 7; ++i) f[i] = r.Int(i);
    // The zone is read only when an eighth argument exists, so r.String(7) is never asked for a
    // missing index.
    std::string zone = a.size() == 8 ? r.String(7) : "Local";
    if (!r) return r.Failure();
    auto loc = Location(zone);
    // An unknown zone name fails with Location's error, before any time is built.
    if (!loc) return base::Fail(loc.error());
    return TimeOf(FromCivil(f[0], f[1], f[2], f[3], f[4], f[5], f[6], *loc));
  });
  b.Fn("now", [](Args a) -> R {
    // now takes no arguments; any argument at all is a wrong-count error.
    if (!a.empty()) return WrongArgCount();
    return TimeOf(Now());
  });
  b.Fn("parse", [](Args a) -> R {
    ArgReader r(a, 2);
    std::string layout = r.String(0), s = r.String(1);
    if (!r) return r.Failure();
    auto t = ParseLayout(layout, s);
    if (!t) return base::Fail(t.error());
    return TimeOf(std::move(*t));
  });
  b.Fn("unix", [](Args a) -> R {
    ArgReader r(a, 2);
    int64_t sec = r.Int(0), nsec = r.Int(1);
    if (!r) return r.Failure();
    return TimeOf(LocalTime(sec, nsec));
  });
  b.Fn("since", [](Args a) -> R {
    ArgReader r(a, 1);
    TimeValue t = r.Time(0);
    if (!r) return r.Failure();
    // since is Now minus t and until is t minus Now, so a past t gives a positive since and a
    // negative until.
    return Value::Int(TimeSub(Now(), t));
  });
  b.Fn("until", [](Args a) -> R {
    ArgReader r(a, 1);
    TimeValue t = r.Time(0);
    if (!r) return r.Failure();
    return Value::Int(TimeSub(t, Now()));
  });
  b.Fn("add", [](Args a) -> R {
    ArgReader r(a, 2);
    TimeValue t = r.Time(0);
    int64_t d = r.Int(1);
    if (!r) return r.Failure();
    return TimeOf(TimeAdd(t, d));
  });
  b.Fn("sub", [](Args a) -> R {
    ArgReader r(a, 2);
    TimeValue t1 = r.Time(0), t2 = r.Time(1);
    if (!r) return r.Failure();
    return Value::Int(TimeSub(t1, t2));
  });
  b.Fn("add_date", [](Args a) -> R {
    ArgReader r(a, 4);
    TimeValue t = r.Time(0);
    int64_t years = r.Int(1), months = r.Int(2), days = r.Int(3);
    if (!r) return r.Failure();
    // Years, months and days are added to the local calendar fields with WrapAdd, and out-of-range
    // sums are passed on to FromCivil as they are. Passing t as the last argument keeps the
    // original location. The time of day and the nanoseconds are kept.
    Civil c = CivilOf(LocalSeconds(t));
    return TimeOf(FromCivil(WrapAdd(c.year, years), WrapAdd(c.month, months), WrapAdd(c.day, days), c.hour, c.minute,
                             c.second, t.nsec, t));
  });
  b.Fn("after", [](Args a) -> R {
    ArgReader r(a, 2);
    TimeValue t1 = r.Time(0), t2 = r.Time(1);
    if (!r) return r.Failure();
    return Value::Bool(TimeCompare(t1, t2) > 0);
  });
  b.Fn("before", [](Args a) -> R {
    ArgReader r(a, 2);
    TimeValue t1 = r.Time(0);
    if (r && !ToTime(a[1])) r.Reject("second", "time(compatible)", TypeName(a[0]));  // the reference's slip
    TimeValue t2 = r.Time(1);
    if (!r) return r.Failure();
    return Value::Bool(TimeCompare(t1, t2) < 0);
  });
  b.Fn("time_format", [](Args a) -> R {
    ArgReader r(a, 2);
    TimeValue t = r.Time(0);
    std::string layout = r.String(1);
    if (!r) return r.Failure();
    // The layout uses the same tokens as the format_ constants; literal text between them is
    // copied as it is.
    return NewString(FormatLayout(t, layout));
  });
  b.Fn("time_location", [](Args a) -> R {
    ArgReader r(a, 1);
    TimeValue t = r.Time(0);
    if (!r) return r.Failure();
    return NewString(t.location);
  });
  b.Fn("time_string", [](Args a) -> R {
    ArgReader r(a, 1);
    TimeValue t = r.Time(0);
    if (!r) return r.Failure();
    return NewString(TimeString(t));
  });
  b.Fn("is_zero", [](Args a) -> R {
    ArgReader r(a, 1);
    TimeValue t = r.Time(0);
    if (!r) return r.Failure();
    return Value::Bool(IsZeroTime(t));
  });
  b.Fn("to_local", [](Args a) -> R {
    ArgReader r(a, 1);
    TimeValue t = r.Time(0);
    if (!r) return r.Failure();
    // The instant stays the same and only the zone changes.
    return TimeOf(LocalTime(t.sec, t.nsec));
  });
  b.Fn("to_utc", [](Args a) -> R {
    ArgReader r(a, 1);
    TimeValue t = r.Time(0);
    if (!r) return r.Failure();
    // A default TimeValue serves as the UTC location, as utc_loc does in ParseLayout.
    return TimeOf(InLocationOf(t.sec, t.nsec, TimeValue()));
  });
  b.Fn("in_location", [](Args a) -> R {
    ArgReader r(a, 2);
    TimeValue t = r.Time(0);
    std::string zone = r.String(1);
    if (!r) return r.Failure();
    auto loc = Location(zone);
    if (!loc) return base::Fail(loc.error());
    // The instant is kept, and its fields are shown in the named zone.
    return TimeOf(InLocationOf(t.sec, t.nsec, *loc));
  });
}

}  // namespace

// Builds the module in one pass: constants, duration functions, time field getters, then the
// functions that build, compare and convert times.
ModuleAttrs TimesModule() {
  ModuleBuilder b;
  AddTimesConstants(b);
  AddDurationFunctions(b);
  AddFieldFunctions(b);
  AddTimeFunctions(b);
  return b.Take();
}

}  // namespace tengo
