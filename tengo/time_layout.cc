/*
 * Formats and parses times with layout strings made of fixed reference-date tokens such as "2006",
 * "Jan", "15", "-07:00" and ".000". NextChunk is the shared tokenizer: it splits a layout into its
 * literal prefix, one element and the rest. FormatLayout and ParseLayout each loop over it until
 * no element is left. FormatLayout writes each element from the civil fields of the time's local
 * seconds. ParseLayout matches the prefixes with Skip, reads each element into local variables,
 * then checks ranges, resolves AM/PM and day-of-year, and builds the result in UTC, in the local
 * zone or at a fixed offset.
 */
#include "tengo/time_layout.h"

#include <cstdlib>

#include <fmt/format.h>

#include "tengo/go_text.h"
#include "tengo/time_value.h"

namespace tengo {
namespace {

// The order of the zone elements matters. AppendOffset and IsTZ test ranges of this enum, and
// ParseLayout tests `<= kISO8601ColonSecondsTZ` for the ISO group, so the five ISO forms must come
// first and all ten zone elements must stay contiguous.
enum class Elem {
  kNone,
  kLongMonth, kMonth, kNumMonth, kZeroMonth,
  kLongWeekDay, kWeekDay,
  kDay, kUnderDay, kZeroDay, kUnderYearDay, kZeroYearDay,
  kHour, kHour12, kZeroHour12,
  kMinute, kZeroMinute, kSecond, kZeroSecond,
  kLongYear, kYear,
  kPM, kpm,
  kTZ,
  kISO8601TZ, kISO8601SecondsTZ, kISO8601ShortTZ, kISO8601ColonTZ, kISO8601ColonSecondsTZ,
  kNumTZ, kNumSecondsTz, kNumShortTZ, kNumColonTZ, kNumColonSecondsTZ,
  kFracSecond0, kFracSecond9,
};

// The string views point into the layout given to NextChunk, so a Chunk is valid only while that
// string lives.
struct Chunk {
  std::string_view prefix;  // literal text before the element
  Elem elem = Elem::kNone;
  std::string_view text;    // the element as written in the layout
  std::string_view rest;
  int digits = 0;           // fraction digits
  char separator = '.';     // fraction separator
};

// Go's nextStdChunk: the first layout element of `layout`.
Chunk NextChunk(std::string_view layout) {
  // Builds a chunk with the literal text before i as its prefix, n bytes at i as the element, and
  // the remainder as rest.
  auto found = [&](size_t i, size_t n, Elem e) {
    return Chunk{layout.substr(0, i), e, layout.substr(i, n), layout.substr(i + n)};
  };
  // substr clamps at the end of the layout, so a word running past the end simply compares
  // unequal.
  auto at = [&](size_t i, std::string_view word) { return layout.substr(i, word.size()) == word; };
  for (size_t i = 0; i < layout.size(); ++i) {
    switch (layout[i]) {
      case 'J':
        // Longer words are tried before their prefixes, such as "January" before "Jan" and
        // "Monday" before "Mon"; otherwise "January" would read as "Jan" followed by the literal
        // "uary".
        if (at(i, "January")) return found(i, 7, Elem::kLongMonth);
        if (at(i, "Jan")) return found(i, 3, Elem::kMonth);
        break;
      case 'M':
        if (at(i, "Monday")) return found(i, 6, Elem::kLongWeekDay);
        if (at(i, "Mon")) return found(i, 3, Elem::kWeekDay);
        if (at(i, "MST")) return found(i, 3, Elem::kTZ);
        break;
      case '0':
        if (at(i, "002")) return found(i, 3, Elem::kZeroYearDay);
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static constexpr Elem kZero[] = {Elem::kZeroMonth, Elem::kZeroDay, Elem::kZeroHour12,
                                           Elem::kZeroMinute, Elem::kZeroSecond, Elem::kYear};
          // The second digit picks the element: "01" month, "02" day, "03" 12-hour, "04" minute,
          // "05" second, "06" two-digit year.
          return found(i, 2, kZero[layout[i + 1] - '1']);
        }
        break;
      case '1':
        if (at(i, "15")) return found(i, 2, Elem::kHour);
        // Any other '1' is the numeric month, so in "1/2" the 1 is the month and the 2 the day.
        return found(i, 1, Elem::kNumMonth);
      case '2':
        if (at(i, "2006")) return found(i, 4, Elem::kLongYear);
        return found(i, 1, Elem::kDay);
      case '_':
        if (at(i, "_2")) {
          // "_2006" is a literal "_" and the long year.
          if (at(i, "_2006")) return Chunk{layout.substr(0, i + 1), Elem::kLongYear, layout.substr(i + 1, 4), layout.substr(i + 5)};
          return found(i, 2, Elem::kUnderDay);
        }
        if (at(i, "__2")) return found(i, 3, Elem::kUnderYearDay);
        break;
      case '3': return found(i, 1, Elem::kHour12);
      case '4': return found(i, 1, Elem::kMinute);
      case '5': return found(i, 1, Elem::kSecond);
      case 'P':
        if (at(i, "PM")) return found(i, 2, Elem::kPM);
        break;
      case 'p':
        if (at(i, "pm")) return found(i, 2, Elem::kpm);
        break;
      case '-':
        // Longer offset forms are tried first, so "-070000" is not read as "-0700" followed by a
        // literal "00".
        if (at(i, "-070000")) return found(i, 7, Elem::kNumSecondsTz);
        if (at(i, "-07:00:00")) return found(i, 9, Elem::kNumColonSecondsTZ);
        if (at(i, "-0700")) return found(i, 5, Elem::kNumTZ);
        if (at(i, "-07:00")) return found(i, 6, Elem::kNumColonTZ);
        if (at(i, "-07")) return found(i, 3, Elem::kNumShortTZ);
        break;
      case 'Z':
        if (at(i, "Z070000")) return found(i, 7, Elem::kISO8601SecondsTZ);
        if (at(i, "Z07:00:00")) return found(i, 9, Elem::kISO8601ColonSecondsTZ);
        if (at(i, "Z0700")) return found(i, 5, Elem::kISO8601TZ);
        if (at(i, "Z07:00")) return found(i, 6, Elem::kISO8601ColonTZ);
        if (at(i, "Z07")) return found(i, 3, Elem::kISO8601ShortTZ);
        break;
      case '.':
      case ',':
        // A fraction is a separator followed by a run of one repeated digit, '0' or '9', with no
        // other digit after it. ".000" gives kFracSecond0 with 3 digits. In ".0001" the run is
        // followed by '1', so nothing is taken here and scanning goes on at the next byte.
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) ++j;
          if (!IsDigitAt(layout, j)) {
            Chunk c = found(i, j - i, ch == '0' ? Elem::kFracSecond0 : Elem::kFracSecond9);
            c.digits = static_cast<int>(j - i - 1);
            c.separator = layout[i];
            return c;
          }
        }
        break;
      default: break;
    }
  }
  // With no element found, the whole layout is literal prefix and rest is empty, which ends both
  // callers' loops.
  return Chunk{layout, Elem::kNone, {}, {}};
}

constexpr const char* kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Assumes the name has at least three bytes, which holds for every month and day name here.
std::string_view Short(const char* name) { return std::string_view(name, 3); }

// offset is in seconds, and a negative one writes '-'. For -12600, zone is -210 minutes, written
// as "-03" and then "30", or "-03:30" in the colon forms. The ISO forms write "Z" when the offset
// is zero.
void AppendOffset(std::string& out, Elem e, int offset) {
  bool iso = e >= Elem::kISO8601TZ && e <= Elem::kISO8601ColonSecondsTZ;
  if (iso && offset == 0) {
    out.push_back('Z');
    return;
  }
  int zone = offset / 60;
  int abs_offset = offset < 0 ? -offset : offset;
  out.push_back(zone < 0 ? '-' : '+');
  if (zone < 0) zone = -zone;
  fmt::format_to(std::back_inserter(out), "{:02}", zone / 60);
  bool colon = e == Elem::kISO8601ColonTZ || e == Elem::kNumColonTZ || e == Elem::kISO8601ColonSecondsTZ ||
               e == Elem::kNumColonSecondsTZ;
  bool short_form = e == Elem::kISO8601ShortTZ || e == Elem::kNumShortTZ;
  if (!short_form) {
    if (colon) out.push_back(':');
    fmt::format_to(std::back_inserter(out), "{:02}", zone % 60);
  }
  bool seconds = e == Elem::kISO8601SecondsTZ || e == Elem::kNumSecondsTz || e == Elem::kISO8601ColonSecondsTZ ||
                 e == Elem::kNumColonSecondsTZ;
  if (seconds) {
    if (colon) out.push_back(':');
    fmt::format_to(std::back_inserter(out), "{:02}", abs_offset % 60);
  }
}

}  // namespace

std::string FormatLayout(const TimeValue& t, std::string_view layout) {
  // The calendar fields are computed once from the zone-shifted seconds, and every element reads
  // from c.
  int64_t local = LocalSeconds(t);
  Civil c = CivilOf(local);
  std::string out;
  // Zero-pads to width, so width 1 means no padding.
  auto num = [&out](int64_t v, int width) { fmt::format_to(std::back_inserter(out), "{:0{}}", v, width); };
  while (!layout.empty()) {
    Chunk ch = NextChunk(layout);
    out += ch.prefix;
    if (ch.elem == Elem::kNone) break;
    layout = ch.rest;
    // 0 and 12 both show as 12, and 13 shows as 1.
    int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    switch (ch.elem) {
      // The added 100 keeps the two-digit year non-negative: year -1 gives (-1 + 100) % 100 = 99.
      case Elem::kYear: num(((c.year % 100) + 100) % 100, 2); break;
      case Elem::kLongYear: num(c.year, 4); break;
      case Elem::kMonth: out += Short(kLongMonths[c.month - 1]); break;
      case Elem::kLongMonth: out += kLongMonths[c.month - 1]; break;
      case Elem::kNumMonth: num(c.month, 1); break;
      case Elem::kZeroMonth: num(c.month, 2); break;
      case Elem::kWeekDay: out += Short(kLongDays[Weekday(local)]); break;
      case Elem::kLongWeekDay: out += kLongDays[Weekday(local)]; break;
      case Elem::kDay: num(c.day, 1); break;
      case Elem::kUnderDay:
        if (c.day < 10) out.push_back(' ');
        num(c.day, 1);
        break;
      case Elem::kZeroDay: num(c.day, 2); break;
      // The year day is right-aligned in three columns: day 5 becomes "  5".
      case Elem::kUnderYearDay: fmt::format_to(std::back_inserter(out), "{:>3}", YearDay(local)); break;
      case Elem::kZeroYearDay: num(YearDay(local), 3); break;
      case Elem::kHour: num(c.hour, 2); break;
      case Elem::kHour12: num(hour12, 1); break;
      case Elem::kZeroHour12: num(hour12, 2); break;
      case Elem::kMinute: num(c.minute, 1); break;
      case Elem::kZeroMinute: num(c.minute, 2); break;
      case Elem::kSecond: num(c.second, 1); break;
      case Elem::kZeroSecond: num(c.second, 2); break;
      case Elem::kPM: out += c.hour >= 12 ? "PM" : "AM"; break;
      case Elem::kpm: out += c.hour >= 12 ? "pm" : "am"; break;
      case Elem::kTZ:
        // Writes the zone abbreviation when the time has one, and otherwise the numeric "-0700"
        // form of its offset.
        if (!t.zone.empty()) {
          out += t.zone;
        } else {
          AppendOffset(out, Elem::kNumTZ, t.offset);
        }
        break;
      case Elem::kFracSecond0:
      case Elem::kFracSecond9: {
        // The digits are truncated, not rounded: nsec 123456789 with ".000" gives ".123". With
        // ".999", nsec 120000000 gives ".12", and a fraction of zero writes nothing, not even the
        // separator.
        std::string digits = fmt::format("{:09}", t.nsec).substr(0, ch.digits);
        if (ch.elem == Elem::kFracSecond9) {
          while (!digits.empty() && digits.back() == '0') digits.pop_back();
          if (digits.empty()) break;
        }
        out.push_back(ch.separator);
        out += digits;
        break;
      }
      // Only the ten numeric and ISO zone elements are left to reach here.
      default: AppendOffset(out, ch.elem, t.offset); break;
    }
  }
  return out;
}

namespace {

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// month must be 1..12, since it indexes kDays directly.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

// Go's skip: the literal `prefix` at the start of `value`; a space in the layout matches
// a run of spaces.
bool Skip(std::string_view& value, std::string_view prefix) {
  auto cut_space = [](std::string_view& v) {
    while (!v.empty() && v[0] == ' ') v.remove_prefix(1);
  };
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      if (!value.empty() && value[0] != ' ') return false;
      cut_space(prefix);
      cut_space(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// A one- or two-digit number (exactly two when `fixed`).
bool GetNum(std::string_view& v, bool fixed, int& out) {
  if (!IsDigitAt(v, 0)) return false;
  if (!IsDigitAt(v, 1)) {
    if (fixed) return false;
    out = v[0] - '0';
    v.remove_prefix(1);
    return true;
  }
  out = (v[0] - '0') * 10 + (v[1] - '0');
  v.remove_prefix(2);
  return true;
}

// Takes up to three digits; in fixed form exactly three are required, so "05" fails as "002" but
// passes as "__2".
bool GetNum3(std::string_view& v, bool fixed, int& out) {
  int n = 0;
  size_t i = 0;
  for (; i < 3 && IsDigitAt(v, i); ++i) n = n * 10 + (v[i] - '0');
  if (i == 0 || (fixed && i != 3)) return false;
  out = n;
  v.remove_prefix(i);
  return true;
}

// Compares ASCII letters case-insensitively as a prefix of v, and the first name in table order
// wins. out is the 0-based index. A long month name is accepted whole or not at all.
bool LookupName(std::string_view& v, bool short_names, const char* const* names, int count, int& out) {
  for (int i = 0; i < count; ++i) {
    std::string_view name = short_names ? Short(names[i]) : std::string_view(names[i]);
    if (v.size() < name.size()) continue;
    bool match = true;
    for (size_t k = 0; k < name.size() && match; ++k) {
      char a = v[k], b = name[k];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
      match = a == b;
    }
    if (match) {
      out = i;
      v.remove_prefix(name.size());
      return true;
    }
  }
  return false;
}

// Go's parseSignedOffset: "+hh" / "-h" with at most 12 hours; 0 when not one.
size_t SignedOffsetLength(std::string_view v) {
  if (v.empty() || (v[0] != '+' && v[0] != '-')) return 0;
  size_t i = 1;
  int64_t x = 0;
  while (IsDigitAt(v, i) && x <= 12) x = x * 10 + (v[i++] - '0');
  if (i == 1 || x > 12) return 0;
  return i;
}

// Go's parseTimeZone: how long the zone abbreviation at the start of `v` is, or 0.
size_t TimeZoneLength(std::string_view v) {
  if (v.size() < 3) return 0;
  if (v.substr(0, 4) == "ChST" || v.substr(0, 4) == "MeST") return 4;
  if (v.substr(0, 3) == "GMT") return 3 + SignedOffsetLength(v.substr(3));
  if (v[0] == '+' || v[0] == '-') return SignedOffsetLength(v);
  size_t upper = 0;
  while (upper < 6 && upper < v.size() && v[upper] >= 'A' && v[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3: return 3;
    case 4: return v[3] == 'T' || v.substr(0, 4) == "WITA" ? 4 : 0;
    case 5: return v[4] == 'T' ? 5 : 0;
    default: return 0;
  }
}

// The fraction ".ddd" of `n` bytes (separator included) as nanoseconds.
bool Nanoseconds(std::string_view v, size_t n, int& out) {
  if (v.empty() || (v[0] != '.' && v[0] != ',')) return false;
  if (n > 10) n = 10;
  int ns = 0;
  for (size_t i = 1; i < n; ++i) {
    if (!IsDigitAt(v, i)) return false;
    ns = ns * 10 + (v[i] - '0');
  }
  for (size_t i = n; i < 10; ++i) ns *= 10;
  out = ns;
  return true;
}

bool IsTZ(Elem e) { return e >= Elem::kISO8601TZ && e <= Elem::kNumColonSecondsTZ; }

}  // namespace

base::Result<TimeValue> ParseLayout(std::string_view layout_in, std::string_view value_in) {
  std::string_view layout = layout_in, value = value_in;
  // The message quotes the whole input and layout, then the part of the value and the layout
  // element that failed.
  auto cannot = [&](std::string_view value_elem, std::string_view layout_elem) {
    return base::Fail(base::Error(fmt::format("parsing time {} as {}: cannot parse {} as {}", GoTimeQuote(value_in),
                                              GoTimeQuote(layout_in), GoTimeQuote(value_elem), GoTimeQuote(layout_elem))));
  };
  auto message = [&](std::string_view msg) {
    return base::Fail(base::Error(fmt::format("parsing time {}{}", GoTimeQuote(value_in), msg)));
  };
  int64_t year = 0;
  // -1 marks month, day and day-of-year as not given, so defaults and the day-of-year checks can
  // tell them apart from parsed values.
  int month = -1, day = -1, yday = -1, hour = 0, minute = 0, second = 0, nsec = 0;
  bool pm = false, am = false, utc = false;
  int zone_offset = -1;
  bool has_offset = false;
  std::string zone_name;
  for (;;) {
    Chunk ch = NextChunk(layout);
    // A literal that does not match reports the rest of the value against that literal.
    if (!Skip(value, ch.prefix)) return cannot(value, ch.prefix);
    if (ch.elem == Elem::kNone) {
      // Text left over after the last element is an error of its own.
      if (!value.empty()) return message(": extra text: " + GoTimeQuote(value));
      break;
    }
    layout = ch.rest;
    // hold keeps the value as it was before this element, for the error message.
    std::string_view hold = value;
    bool ok = true;
    const char* range = nullptr;
    switch (ch.elem) {
      case Elem::kYear:
        if (value.size() < 2 || !IsDigitAt(value, 0) || !IsDigitAt(value, 1)) {
          ok = false;
          break;
        }
        year = (value[0] - '0') * 10 + (value[1] - '0');
        // Pivot at 69: "69".."99" read as 1969..1999 and "00".."68" as 2000..2068.
        year += year >= 69 ? 1900 : 2000;
        value.remove_prefix(2);
        break;
      case Elem::kLongYear:
        if (value.size() < 4 || !IsDigitAt(value, 0) || !IsDigitAt(value, 1) || !IsDigitAt(value, 2) ||
            !IsDigitAt(value, 3)) {
          ok = false;
          break;
        }
        year = std::atoi(std::string(value.substr(0, 4)).c_str());
        value.remove_prefix(4);
        break;
      case Elem::kMonth:
      case Elem::kLongMonth:
        ok = LookupName(value, ch.elem == Elem::kMonth, kLongMonths, 12, month);
        // LookupName gives a 0-based index, so the increment makes the month 1..12.
        ++month;
        break;
      case Elem::kNumMonth:
      case Elem::kZeroMonth:
        ok = GetNum(value, ch.elem == Elem::kZeroMonth, month);
        if (ok && (month <= 0 || month > 12)) range = "month";
        break;
      case Elem::kWeekDay:
      case Elem::kLongWeekDay: {
        int ignored;
        // The weekday is only consumed; it is never checked against the date.
        ok = LookupName(value, ch.elem == Elem::kWeekDay, kLongDays, 7, ignored);
        break;
      }
      case Elem::kDay:
      case Elem::kUnderDay:
      case Elem::kZeroDay:
        // "_2" allows one leading space, so both " 7" and "7" read as day 7.
        if (ch.elem == Elem::kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        ok = GetNum(value, ch.elem == Elem::kZeroDay, day);
        break;
      case Elem::kUnderYearDay:
      case Elem::kZeroYearDay:
        // "__2" allows up to two leading spaces before the year day.
        for (int i = 0; i < 2; ++i) {
          if (ch.elem == Elem::kUnderYearDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        }
        ok = GetNum3(value, ch.elem == Elem::kZeroYearDay, yday);
        break;
      case Elem::kHour:
        ok = GetNum(value, false, hour);
        if (hour < 0 || hour >= 24) range = "hour";
        break;
      case Elem::kHour12:
      case Elem::kZeroHour12:
        ok = GetNum(value, ch.elem == Elem::kZeroHour12, hour);
        if (hour < 0 || hour > 12) range = "hour";
        break;
      case Elem::kMinute:
      case Elem::kZeroMinute:
        ok = GetNum(value, ch.elem == Elem::kZeroMinute, minute);
        if (minute < 0 || minute >= 60) range = "minute";
        break;
      case Elem::kSecond:
      case Elem::kZeroSecond: {
        ok = GetNum(value, ch.elem == Elem::kZeroSecond, second);
        if (!ok) break;
        if (second < 0 || second >= 60) {
          range = "second";
          break;
        }
        // A fraction in the text that the layout does not mention is taken as well.
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && IsDigitAt(value, 1)) {
          Elem next = NextChunk(layout).elem;
          if (next == Elem::kFracSecond0 || next == Elem::kFracSecond9) break;
          size_t n = 2;
          while (IsDigitAt(value, n)) ++n;
          ok = Nanoseconds(value, n, nsec);
          value.remove_prefix(n);
        }
        break;
      }
      case Elem::kPM:
      case Elem::kpm: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        std::string_view p = value.substr(0, 2);
        value.remove_prefix(2);
        bool upper = ch.elem == Elem::kPM;
        if (p == (upper ? "PM" : "pm")) {
          pm = true;
        } else if (p == (upper ? "AM" : "am")) {
          am = true;
        } else {
          ok = false;
        }
        break;
      }
      case Elem::kTZ: {
        // "UTC" is tested before the abbreviation rules and is not kept as a name.
        if (value.substr(0, 3) == "UTC") {
          utc = true;
          value.remove_prefix(3);
          break;
        }
        size_t n = TimeZoneLength(value);
        if (n == 0) {
          ok = false;
          break;
        }
        zone_name = std::string(value.substr(0, n));
        value.remove_prefix(n);
        break;
      }
      case Elem::kFracSecond0: {
        // ".000" needs exactly its digit count plus the separator; Nanoseconds rejects a non-digit
        // among them.
        size_t n = 1 + static_cast<size_t>(ch.digits);
        if (value.size() < n) {
          ok = false;
          break;
        }
        ok = Nanoseconds(value, n, nsec);
        value.remove_prefix(n);
        break;
      }
      case Elem::kFracSecond9: {
        // A ".999" fraction is optional: without a separator and a digit nothing is consumed, and
        // ok stays true.
        if (value.size() < 2 || (value[0] != '.' && value[0] != ',') || !IsDigitAt(value, 1)) break;
        size_t i = 0;
        while (IsDigitAt(value, i + 1)) ++i;
        ok = Nanoseconds(value, 1 + i, nsec);
        value.remove_prefix(1 + i);
        break;
      }
      default: {
        if (!IsTZ(ch.elem)) break;
        bool iso = ch.elem <= Elem::kISO8601ColonSecondsTZ;
        // The ISO forms also accept a bare "Z" for UTC.
        if (iso && !value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          utc = true;
          break;
        }
        Elem e = ch.elem;
        std::string_view sign, hh, mm, ss = "00";
        if (e == Elem::kISO8601ColonTZ || e == Elem::kNumColonTZ) {
          // For "-07:00" the sign is "-", hh is "07" and mm is "00". ss keeps "00" for the forms
          // without seconds.
          ok = value.size() >= 6 && value[3] == ':';
          if (ok) sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2), value.remove_prefix(6);
        } else if (e == Elem::kNumShortTZ || e == Elem::kISO8601ShortTZ) {
          ok = value.size() >= 3;
          if (ok) sign = value.substr(0, 1), hh = value.substr(1, 2), mm = "00", value.remove_prefix(3);
        } else if (e == Elem::kISO8601ColonSecondsTZ || e == Elem::kNumColonSecondsTZ) {
          ok = value.size() >= 9 && value[3] == ':' && value[6] == ':';
          if (ok) {
            sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2), ss = value.substr(7, 2);
            value.remove_prefix(9);
          }
        } else if (e == Elem::kISO8601SecondsTZ || e == Elem::kNumSecondsTz) {
          ok = value.size() >= 7;
          if (ok) {
            sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2), ss = value.substr(5, 2);
            value.remove_prefix(7);
          }
        } else {
          ok = value.size() >= 5;
          if (ok) sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2), value.remove_prefix(5);
        }
        if (!ok) break;
        int h = 0, m = 0, sec = 0;
        // Fixed GetNum needs both bytes to be digits, so "+0a00" fails. "+05:30" gives (5*60 +
        // 30)*60 = 19800 seconds.
        ok = GetNum(hh, true, h) && GetNum(mm, true, m) && GetNum(ss, true, sec);
        zone_offset = (h * 60 + m) * 60 + sec;
        has_offset = true;
        if (sign == "-") {
          zone_offset = -zone_offset;
        } else if (sign != "+") {
          ok = false;
        }
        break;
      }
    }
    // A range error is reported before a syntax error of the same element.
    if (range != nullptr) return message(fmt::format(": {} out of range", range));
    if (!ok) return cannot(hold, ch.text);
  }
  // "12AM" becomes hour 0, "1PM" becomes 13, and "12PM" stays 12.
  if (pm && hour < 12) {
    hour += 12;
  } else if (am && hour == 12) {
    hour = 0;
  }
  // Walks the months to turn the year day into a date: day 60 is February 29 in a leap year and
  // March 1 otherwise. An explicit month or day must agree with the result.
  if (yday >= 0) {
    if (yday < 1 || yday > (IsLeap(year) ? 366 : 365)) return message(": day-of-year out of range");
    int m = 1, d = yday;
    while (d > DaysIn(m, year)) d -= DaysIn(m++, year);
    if (month >= 0 && month != m) return message(": day-of-year does not match month");
    if (day >= 0 && day != d) return message(": day-of-year does not match day");
    month = m;
    day = d;
  } else {
    // A missing month or day defaults to 1.
    if (month < 0) month = 1;
    if (day < 0) day = 1;
  }
  // The day is checked against the real month length, so February 30 fails here.
  if (day < 1 || day > DaysIn(month, year)) return message(": day out of range");
  TimeValue utc_loc;
  if (utc) return FromCivil(year, month, day, hour, minute, second, nsec, utc_loc);
  // Only the location of this value is used, as the local zone for InLocationOf.
  TimeValue local_loc = LocalTime(0);
  if (has_offset || !zone_name.empty()) {
    TimeValue t = FromCivil(year, month, day, hour, minute, second, nsec, utc_loc);
    if (has_offset) {
      // Subtracting the offset turns the wall time into the instant: 10:00 at +02:00 becomes 08:00
      // UTC.
      t.sec = WrapSub(t.sec, zone_offset);
      TimeValue local = InLocationOf(t.sec, t.nsec, local_loc);
      // The local zone is used only when its offset at that instant matches, along with its name
      // if one was parsed.
      if (local.offset == zone_offset && (zone_name.empty() || local.zone == zone_name)) return local;
    } else {
      // A known abbreviation of the local zone gives its offset; any other reads as UTC
      // (a "GMT+3" style name as that many hours).
      TimeValue local = InLocationOf(t.sec, t.nsec, local_loc);
      if (local.zone == zone_name) return InLocationOf(WrapSub(t.sec, local.offset), t.nsec, local_loc);
      zone_offset = 0;
      // "GMT+3" reads as atoi("+3") = 3 hours, or 10800 seconds.
      if (zone_name.size() > 3 && zone_name.substr(0, 3) == "GMT") zone_offset = std::atoi(zone_name.c_str() + 3) * 3600;
    }
    // Otherwise the result is a fixed zone carrying the parsed offset, with the parsed name as
    // both zone and location.
    t.offset = zone_offset;
    t.zone = zone_name;
    t.location = zone_name;
    t.ruled = false;
    return t;
  }
  // With no zone element at all, the wall time is read as UTC.
  return FromCivil(year, month, day, hour, minute, second, nsec, utc_loc);
}

}  // namespace tengo
