#include "tengo/time_value.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "base/time_text.h"

namespace tengo {
namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

Civil CivilOf(int64_t s) {
  int64_t days = FloorDiv(s, 86400);
  int64_t rem = s - days * 86400;
  // Howard Hinnant's civil_from_days.
  int64_t z = days + 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  return Civil{y, static_cast<int>(m), static_cast<int>(d), static_cast<int>(rem / 3600),
               static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60)};
}

TimeValue LocalTime(int64_t sec, int64_t nsec) {
  sec += FloorDiv(nsec, 1000000000);
  nsec -= FloorDiv(nsec, 1000000000) * 1000000000;
  TimeValue t;
  t.sec = sec;
  t.nsec = static_cast<int32_t>(nsec);
  t.offset = 0;
  t.zone = "UTC";
  static const base::Zone zone = base::Zone::Local();
  if (zone.Name() != "UTC" && sec > -9000000000LL && sec < 9000000000LL) {
    base::ZonedTime z = base::InZone(base::TimePoint(std::chrono::seconds(sec)), zone);
    t.offset = static_cast<int32_t>(z.offset.count());
    t.zone = z.abbrev;
  }
  return t;
}

std::string TimeString(const TimeValue& t) {
  Civil c = CivilOf(t.sec + t.offset);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                                c.minute, c.second);
  if (t.nsec != 0) {
    std::string frac = fmt::format("{:09}", t.nsec);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  int off = t.offset;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::string offset = fmt::format("{}{:02}{:02}", sign, off / 3600, off / 60 % 60);
  out += " " + offset + " " + (t.zone.empty() ? offset : t.zone);
  return out;
}

bool IsZeroTime(const TimeValue& t) { return t.sec == -62135596800 && t.nsec == 0; }

int64_t TimeSub(const TimeValue& a, const TimeValue& b) {
  __int128 d = static_cast<__int128>(a.sec - b.sec) * 1000000000 + (a.nsec - b.nsec);
  if (d > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (d < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

TimeValue TimeAdd(const TimeValue& t, int64_t nanos) {
  TimeValue r = t;
  int64_t ns = static_cast<int64_t>(t.nsec) + nanos % 1000000000;
  r.sec = t.sec + nanos / 1000000000 + FloorDiv(ns, 1000000000);
  r.nsec = static_cast<int32_t>(ns - FloorDiv(ns, 1000000000) * 1000000000);
  return r;
}

int TimeCompare(const TimeValue& a, const TimeValue& b) {
  if (a.sec != b.sec) return a.sec < b.sec ? -1 : 1;
  if (a.nsec != b.nsec) return a.nsec < b.nsec ? -1 : 1;
  return 0;
}

}  // namespace tengo
