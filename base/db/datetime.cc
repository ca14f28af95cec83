#include "base/db/datetime.h"

#include <chrono>

#include <date/date.h>
#include <fmt/format.h>

#include "base/parse.h"

namespace base::db {
namespace {

using std::chrono::days;
using std::chrono::microseconds;
using std::chrono::seconds;

std::chrono::seconds offsetAt(std::chrono::sys_seconds t, const Zone& zone) {
  return InZone(TimePoint(t), zone).offset;
}

bool digits(std::string_view text, size_t from, size_t count, unsigned& out) {
  if (from + count > text.size()) return false;
  out = 0;
  for (size_t i = from; i < from + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

}  // namespace

Civil ToCivil(TimePoint t, const Zone& zone) {
  const ZonedTime zoned = InZone(t, zone);
  const auto whole = date::floor<seconds>(t);
  const auto local = whole + zoned.offset;
  const auto day = date::floor<days>(local);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<seconds> hms(local - day);
  Civil c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<unsigned>(ymd.month());
  c.day = static_cast<unsigned>(ymd.day());
  c.hour = static_cast<unsigned>(hms.hours().count());
  c.minute = static_cast<unsigned>(hms.minutes().count());
  c.second = static_cast<unsigned>(hms.seconds().count());
  c.micros = static_cast<uint32_t>(date::floor<microseconds>(t - whole).count());
  return c;
}

TimePoint FromCivil(const Civil& c, const Zone& zone) {
  const date::year_month_day ymd{date::year(c.year), date::month(c.month), date::day(c.day)};
  const std::chrono::sys_seconds reading = date::sys_days(ymd) + std::chrono::hours(c.hour) +
                                           std::chrono::minutes(c.minute) + seconds(c.second);
  // The offsets in force a day either side; a reading is valid with an offset when that
  // offset is in force at the instant it gives.
  const seconds before = offsetAt(reading - days(1), zone);
  const seconds after = offsetAt(reading + days(1), zone);
  const auto with_before = reading - before;
  const auto with_after = reading - after;
  std::chrono::sys_seconds chosen = with_before;
  if (offsetAt(with_before, zone) != before && offsetAt(with_after, zone) == after) {
    chosen = with_after;
  }
  return TimePoint(chosen) + microseconds(c.micros);
}

std::string FormatDatetime(TimePoint t, const Zone& zone) {
  const Civil c = ToCivil(t, zone);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, c.micros / 1000);
}

Result<TimePoint> ParseDatetime(std::string_view text, const Zone& zone) {
  auto bad = [&] { return base::Fail(base::Errorf("invalid DATETIME value {}", Quote(text))); };
  unsigned year = 0;
  Civil c;
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':' ||
      !digits(text, 5, 2, c.month) || !digits(text, 8, 2, c.day) ||
      !digits(text, 11, 2, c.hour) || !digits(text, 14, 2, c.minute) ||
      !digits(text, 17, 2, c.second)) {
    return bad();
  }
  c.year = static_cast<int>(year);
  if (text.size() > 19) {
    if (text[19] != '.' || text.size() == 20 || text.size() > 29) return bad();
    unsigned fraction = 0;
    if (!digits(text, 20, text.size() - 20, fraction)) return bad();
    // Scaled to nine digits, then cut to microseconds.
    for (size_t n = text.size() - 20; n < 9; ++n) fraction *= 10;
    c.micros = fraction / 1000;
  }
  const date::year_month_day ymd{date::year(c.year), date::month(c.month), date::day(c.day)};
  if (!ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 59) return bad();
  return FromCivil(c, zone);
}

}  // namespace base::db
