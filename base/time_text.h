#pragma once

// Time texts: the ways the code base writes and reads points in time.
//
//   FormatRFC3339       "2021-03-04T05:06:07Z", "2021-03-04T07:06:07+02:00"   (whole seconds)
//   FormatRFC3339Nano   "2021-03-04T05:06:07.5Z"   (fraction only when non-zero, <= 9 digits)
//   FormatISO8601Millis "2021-03-04T05:06:07.123Z", "2021-03-04T07:06:07.123+02:00"
//   FormatDisplay       "2021-03-04 05:06:07 +0000 UTC", "2021-03-04 07:06:07.5 +0200 SAST"
//   FormatLogStamp      "2021/03/04 05:06:07"   (the command-line tools' line prefix)
//   ParseRFC3339        the RFC 3339 form with or without a fraction, keeping its offset
//
// Every formatter takes a ZonedTime: an instant plus the offset and abbreviation it is shown
// with. InZone() makes one from an instant and a Zone; ParseRFC3339() makes one that keeps the
// offset the text was written with, so a time read and written again carries the same offset.
// A zero offset is always written "Z" in the RFC 3339 and ISO-8601 forms.
//
// Fractions are cut, never rounded: 05:06:07.999 is "05:06:07" in whole seconds.
//
// All functions are thread-safe and never throw.

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace date {
class time_zone;
}

namespace base {

// An instant with nanosecond resolution (about the years 1678 to 2262).
using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

struct ZonedTime;
struct LocalTime;
struct LocalInstants;

// A time zone: UTC, the host's local zone, or a zone of the system's time-zone database.
// A small value, cheap to copy; the database entry it refers to lives as long as the process.
class Zone {
 public:
  // UTC.
  Zone() = default;

  static Zone Utc() { return Zone(); }

  // The host's zone, found once per process: the TZ environment variable when it is set
  // (empty means UTC, a leading ':' is ignored), else /etc/localtime. A zone that cannot be
  // found gives UTC, as a process must still be able to write its times.
  static Zone Local();

  // A zone by name: "" and "UTC" give UTC, "Local" gives Local(), any other text is looked up
  // in the time-zone database ("Africa/Johannesburg"); an unknown name is an error value
  // "unknown time zone <name>".
  [[nodiscard]] static Result<Zone> Load(std::string_view name);

  // "UTC", "Local", or the database name.
  [[nodiscard]] std::string_view Name() const { return name_; }

 private:
  friend ZonedTime InZone(TimePoint t, const Zone& zone);
  friend LocalInstants FromLocal(const LocalTime& t, const Zone& zone);
  Zone(const date::time_zone* tz, std::string_view name) : tz_(tz), name_(name) {}

  const date::time_zone* tz_ = nullptr;  // null: UTC
  std::string_view name_ = "UTC";        // static text or the database entry's name
};

// An instant and how it is shown: its offset east of UTC and the zone's abbreviation
// ("UTC", "SAST"); the abbreviation is empty for a zone known only by its offset.
struct ZonedTime {
  TimePoint time;
  std::chrono::seconds offset{0};
  std::string abbrev = "UTC";

  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// The instant `t` as seen in `zone` (UTC by default).
[[nodiscard]] ZonedTime InZone(TimePoint t, const Zone& zone = Zone());

// A wall-clock reading, to the second: what a clock in some zone shows.
struct LocalTime {
  int year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;    // 1 to the month's last
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;

  friend auto operator<=>(const LocalTime&, const LocalTime&) = default;
};

// The instants at which a clock in a zone shows a reading: one; none, for a reading that a
// clock change skips (the missing hour in spring); or two, for a reading that a clock change
// shows twice (the doubled hour in autumn), the earlier first.
struct LocalInstants {
  int count = 0;  // 0, 1 or 2
  TimePoint earlier{};
  TimePoint later{};  // count 2 only
};

// The reading of `t` in `zone`, the fraction dropped.
[[nodiscard]] LocalTime ToLocal(TimePoint t, const Zone& zone);
// The instants of reading `t` in `zone`. A reading that is no date (February 30th) has none.
[[nodiscard]] LocalInstants FromLocal(const LocalTime& t, const Zone& zone);

[[nodiscard]] std::string FormatRFC3339(const ZonedTime& t);
[[nodiscard]] std::string FormatRFC3339Nano(const ZonedTime& t);
[[nodiscard]] std::string FormatISO8601Millis(const ZonedTime& t);
// Date, time of day with any fraction (trailing zeros dropped), the offset as +hhmm, and the
// abbreviation, or the offset again when the zone has none.
[[nodiscard]] std::string FormatDisplay(const ZonedTime& t);
[[nodiscard]] std::string FormatLogStamp(const ZonedTime& t);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)". A fraction may have any number of
// digits; digits past the ninth are cut. The result keeps the written offset; its abbreviation
// is "UTC" for "Z", the local zone's when the local zone had that offset at that instant, and
// empty otherwise. Anything else, an impossible date or a time outside TimePoint's range is an
// error value naming the text.
[[nodiscard]] Result<ZonedTime> ParseRFC3339(std::string_view text);

}  // namespace base
