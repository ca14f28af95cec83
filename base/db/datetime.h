#pragma once

// DATETIME values: wall-clock readings without a zone of their own. The layer writes and
// reads them in one zone (the connection string's `loc` for MySQL, the handle's zone for
// SQLite), so a point in time read back is the instant that was written.
//
// Pure functions: safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time_text.h"

namespace base::db {

// A wall-clock reading, to the microsecond.
struct Civil {
  int year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
  uint32_t micros = 0;
};

// The reading of `t` in `zone`.
[[nodiscard]] Civil ToCivil(TimePoint t, const Zone& zone);

// The instant whose reading in `zone` is `c`. A reading that a clock change skips or shows
// twice takes the offset in force just before the change.
[[nodiscard]] TimePoint FromCivil(const Civil& c, const Zone& zone);

// "YYYY-MM-DD HH:MM:SS.mmm" (milliseconds cut, not rounded): the stored form on SQLite.
[[nodiscard]] std::string FormatDatetime(TimePoint t, const Zone& zone);

// Reads "YYYY-MM-DD HH:MM:SS" with an optional fraction of up to 9 digits (a "T" may stand for
// the blank) as a reading in `zone`. An impossible date is an error naming the text.
[[nodiscard]] Result<TimePoint> ParseDatetime(std::string_view text, const Zone& zone);

}  // namespace base::db
