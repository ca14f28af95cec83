#include "base/time_text.h"

#include <cstdint>
#include <cstdlib>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

namespace base {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using Seconds = std::chrono::sys_seconds;

// date/tz reports an unknown zone or a missing database by throwing; nothing here may throw.
const date::time_zone* findZone(std::string_view name) noexcept {
  try {
    return date::locate_zone(name);
  } catch (...) {
    return nullptr;
  }
}

const date::time_zone* findLocalZone() noexcept {
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    std::string_view name(tz);
    if (name.starts_with(':')) name.remove_prefix(1);
    constexpr std::string_view kZoneDir = "/usr/share/zoneinfo/";
    if (name.starts_with(kZoneDir)) name.remove_prefix(kZoneDir.size());
    return name.empty() ? nullptr : findZone(name);
  }
  try {
    return date::current_zone();
  } catch (...) {
    return nullptr;
  }
}

// The wall-clock reading of a ZonedTime. Worked out in whole seconds so that adding the
// offset cannot overflow near the ends of TimePoint's range.
struct Civil {
  int year;
  unsigned month, day;
  long hour, minute, second;
  std::int64_t nanos;
};

Civil civil(const ZonedTime& t) {
  const Seconds whole = date::floor<seconds>(t.time);
  const Seconds local = whole + t.offset;
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<seconds> hms(local - day);
  return Civil{static_cast<int>(ymd.year()),        static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()),    static_cast<long>(hms.hours().count()),
               static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()),
               (t.time - whole).count()};
}

std::string dateText(const Civil& c, char sep) {
  return fmt::format("{:04}{}{:02}{}{:02}", c.year, sep, c.month, sep, c.day);
}

std::string clockText(const Civil& c) {
  return fmt::format("{:02}:{:02}:{:02}", c.hour, c.minute, c.second);
}

// ".5", ".123456789"; empty for a whole second.
std::string trimmedFraction(std::int64_t nanos) {
  if (nanos == 0) return {};
  std::string digits = fmt::format("{:09}", nanos);
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

// "+02:00" (colon) or "+0200"; seconds of an offset are not shown.
std::string offsetText(seconds offset, bool colon) {
  const char sign = offset < seconds::zero() ? '-' : '+';
  const auto minutes = std::abs(offset.count()) / 60;
  if (colon) return fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
  return fmt::format("{}{:02}{:02}", sign, minutes / 60, minutes % 60);
}

std::string rfcZone(seconds offset) {
  return offset == seconds::zero() ? "Z" : offsetText(offset, true);
}

// Reads `n` decimal digits at `pos`.
bool readDigits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Zone Zone::Local() {
  static const Zone local(findLocalZone(), "Local");
  return local;
}

Result<Zone> Zone::Load(std::string_view name) {
  if (name.empty() || name == "UTC") return Zone();
  if (name == "Local") return Local();
  const date::time_zone* tz = findZone(name);
  if (tz == nullptr) return Fail(Errorf("unknown time zone {}", name));
  return Zone(tz, tz->name());
}

ZonedTime InZone(TimePoint t, const Zone& zone) {
  if (zone.tz_ == nullptr) return ZonedTime{t, seconds::zero(), "UTC"};
  try {
    const date::sys_info info = zone.tz_->get_info(date::floor<seconds>(t));
    return ZonedTime{t, info.offset, info.abbrev};
  } catch (...) {
    return ZonedTime{t, seconds::zero(), "UTC"};
  }
}

LocalTime ToLocal(TimePoint t, const Zone& zone) {
  const Civil c = civil(InZone(t, zone));
  return LocalTime{c.year,
                   c.month,
                   c.day,
                   static_cast<unsigned>(c.hour),
                   static_cast<unsigned>(c.minute),
                   static_cast<unsigned>(c.second)};
}

LocalInstants FromLocal(const LocalTime& t, const Zone& zone) {
  const date::year_month_day ymd{date::year(t.year), date::month(t.month), date::day(t.day)};
  if (!ymd.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return {};
  const auto since = date::sys_days(ymd).time_since_epoch() + std::chrono::hours(t.hour) +
                     std::chrono::minutes(t.minute) + seconds(t.second);
  if (zone.tz_ == nullptr) return {.count = 1, .earlier = TimePoint(since), .later = {}};
  try {
    const date::local_info info = zone.tz_->get_info(date::local_seconds(since));
    const auto at = [&](const date::sys_info& i) { return TimePoint(since - i.offset); };
    switch (info.result) {
      case date::local_info::unique:
        return {.count = 1, .earlier = at(info.first), .later = {}};
      case date::local_info::ambiguous:
        return {.count = 2, .earlier = at(info.first), .later = at(info.second)};
      default:
        return {};
    }
  } catch (...) {
    return {};
  }
}

std::string FormatRFC3339(const ZonedTime& t) {
  const Civil c = civil(t);
  return dateText(c, '-') + 'T' + clockText(c) + rfcZone(t.offset);
}

std::string FormatRFC3339Nano(const ZonedTime& t) {
  const Civil c = civil(t);
  return dateText(c, '-') + 'T' + clockText(c) + trimmedFraction(c.nanos) + rfcZone(t.offset);
}

std::string FormatISO8601Millis(const ZonedTime& t) {
  const Civil c = civil(t);
  return fmt::format("{}T{}.{:03}{}", dateText(c, '-'), clockText(c), c.nanos / 1'000'000,
                     rfcZone(t.offset));
}

std::string FormatDisplay(const ZonedTime& t) {
  const Civil c = civil(t);
  const std::string offset = offsetText(t.offset, false);
  return fmt::format("{} {}{} {} {}", dateText(c, '-'), clockText(c), trimmedFraction(c.nanos),
                     offset, t.abbrev.empty() ? offset : t.abbrev);
}

std::string FormatLogStamp(const ZonedTime& t) {
  const Civil c = civil(t);
  return dateText(c, '/') + ' ' + clockText(c);
}

Result<ZonedTime> ParseRFC3339(std::string_view text) {
  const auto bad = [&] { return Fail(Errorf("invalid RFC 3339 time {:?}", text)); };
  int year, month, day, hour, minute, second;
  if (!readDigits(text, 0, 4, year) || !readDigits(text, 5, 2, month) ||
      !readDigits(text, 8, 2, day) || !readDigits(text, 11, 2, hour) ||
      !readDigits(text, 14, 2, minute) || !readDigits(text, 17, 2, second) || text[4] != '-' ||
      text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return bad();
  }
  size_t pos = 19;

  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    const size_t first = ++pos;
    std::int64_t scale = 100'000'000;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, scale /= 10) {
      nanos += (text[pos] - '0') * scale;  // scale reaches 0 past the ninth digit
    }
    if (pos == first) return bad();
  }

  seconds offset{0};
  bool utc = false;
  if (pos < text.size() && text[pos] == 'Z') {
    utc = true;
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (!readDigits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !readDigits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = seconds((oh * 60 + om) * 60);
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();

  const date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                                 date::day(static_cast<unsigned>(day))};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return bad();

  const Seconds whole = date::sys_days(ymd) + std::chrono::hours(hour) +
                        std::chrono::minutes(minute) + seconds(second) - offset;
  if (whole < date::ceil<seconds>(TimePoint::min()) ||
      whole >= date::floor<seconds>(TimePoint::max())) {
    return Fail(Errorf("RFC 3339 time {:?} is out of range", text));
  }
  const TimePoint time = whole + nanoseconds(nanos);

  if (utc) return ZonedTime{time, offset, "UTC"};
  ZonedTime local = InZone(time, Zone::Local());
  return ZonedTime{time, offset, local.offset == offset ? std::move(local.abbrev) : ""};
}

}  // namespace base
