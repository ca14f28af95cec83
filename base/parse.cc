/*
 * Turns texts into integers, booleans and durations, and durations back into text, with error
 * texts in the Go style. The integer and duration parsers accumulate digits into a uint64 bounded
 * by 2^63, the magnitude of INT64_MIN. The sign is applied only at the end, so the most negative
 * value parses while the same magnitude as a positive number is a range error. FormatDuration
 * builds its text from the right, putting fraction, seconds, minutes and hours in front of the
 * unit, and Quote produces the quoted texts used in all error messages.
 */
#include "base/parse.h"

#include <array>
#include <limits>

#include <fmt/format.h>

namespace base {
namespace {

// Upper bound for every magnitude accumulated here; it is one past INT64_MAX.
constexpr uint64_t kInt64Limit = uint64_t{1} << 63;  // |INT64_MIN|

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

Error intError(std::string_view text, const Error& cause) {
  return Error::Wrap("strconv.ParseInt: parsing " + Quote(text), cause);
}

// Go's rule for literals: an underscore only between two digits, or between a base prefix
// and a digit. `s` has its sign removed.
bool underscoresAllowed(std::string_view s) {
  // Tracks the previous kind of character. "1__0" fails on the second underscore (saw is '_'),
  // "_1" fails on the first (saw is '^'), and "1_" fails at the end check.
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Digits are accumulated unsigned after the sign is stripped. A decimal text never gets a base
// prefix or underscores, so "0x10" there fails on the 'x'. Any letter maps to a value of at least
// 10, and other bytes map to 99, so both are rejected by the base check.
Result<int64_t> parseInt(std::string_view text, bool with_prefix) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Fail(intError(text, ErrorSyntax));

  int base = 10;
  if (with_prefix) {
    if (!underscoresAllowed(s)) return Fail(intError(text, ErrorSyntax));
    if (s[0] == '0') {
      // Requiring three characters sends "0x" and "0b" down the bare-octal path, where the
      // leftover letter is an invalid octal digit and gives ErrorSyntax. A lone "0" reads as octal
      // with no digits left, which is 0.
      const char p = s.size() >= 3 ? lower(s[1]) : '\0';
      base = p == 'x' ? 16 : p == 'b' ? 2 : 8;
      s.remove_prefix(p == 'x' || p == 'b' || p == 'o' ? 2 : 1);
    }
  }

  uint64_t n = 0;
  for (const char c : s) {
    if (with_prefix && c == '_') continue;
    int digit = 99;
    if (isDigit(c)) {
      digit = c - '0';
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      digit = lower(c) - 'a' + 10;
    }
    if (digit >= base) return Fail(intError(text, ErrorSyntax));
    // The check runs before the multiply so n*base+digit never exceeds 2^63. For example, in base
    // 10 with digit 9, any n above 922337203685477579 is refused.
    if (n > (kInt64Limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
      return Fail(intError(text, ErrorRange));
    }
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  // Only the negative branch accepts exactly 2^63, so "-9223372036854775808" yields INT64_MIN.
  if (negative) return n == kInt64Limit ? std::numeric_limits<int64_t>::min()
                                        : -static_cast<int64_t>(n);
  if (n == kInt64Limit) return Fail(intError(text, ErrorRange));
  return static_cast<int64_t>(n);
}

struct Unit {
  std::string_view name;
  uint64_t nanoseconds;
};
constexpr std::array<Unit, 8> kUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},  // Greek mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

// The leading decimal digits of `s`, consumed. False when they exceed 1<<63.
bool leadingInt(std::string_view& s, uint64_t& out) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // The check before multiplying keeps x*10 from wrapping; the check after catches a sum just
    // past 2^63.
    if (x > kInt64Limit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kInt64Limit) return false;
  }
  out = x;
  s.remove_prefix(i);
  return true;
}

// The leading digits of a fraction, consumed; digits beyond what fits only lose precision.
void leadingFraction(std::string_view& s, uint64_t& value, double& scale) {
  uint64_t x = 0;
  scale = 1;
  bool full = false;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (full) continue;
    // Once another digit could pass 2^63, the rest are skipped but still consumed, so they only
    // lose precision and never fail.
    if (x > (kInt64Limit - 1) / 10) {
      full = true;
      continue;
    }
    const uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kInt64Limit) {
      full = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  value = x;
  s.remove_prefix(i);
}

// Puts the fraction digits of v / 10^precision in front of `out`, without trailing zeros
// (and without the point when the fraction is zero); returns the whole part.
uint64_t prependFraction(std::string& out, uint64_t v, int precision) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    // Digits are taken from the least significant end, and nothing is kept until the first nonzero
    // one, which drops trailing zeros. For v=1500 with precision 3, the digits 0, 0 and 5 give
    // ".5" and leave 1.
    const auto digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

void prependInt(std::string& out, uint64_t v) { out.insert(0, fmt::format("{}", v)); }

}  // namespace

Result<int64_t> ParseIntDecimal(std::string_view text) { return parseInt(text, false); }

Result<int64_t> ParseIntWithBase(std::string_view text) { return parseInt(text, true); }

Result<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return Fail(Error::Wrap("strconv.ParseBool: parsing " + Quote(text), ErrorSyntax));
}

Result<Duration> ParseDuration(std::string_view text) {
  const auto invalid = [&] { return Fail(Errorf("time: invalid duration {}", Quote(text))); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // This early return lets "0" and "-0" stand without a unit, while "00" or "0.0" still need one.
  if (s == "0") return Duration::zero();
  if (s.empty()) return invalid();

  uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !isDigit(s[0])) return invalid();
    const size_t before = s.size();
    uint64_t v = 0;
    if (!leadingInt(s, v)) return invalid();
    const bool whole_digits = s.size() != before;

    uint64_t fraction = 0;
    double scale = 1;
    bool fraction_digits = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t at = s.size();
      leadingFraction(s, fraction, scale);
      fraction_digits = s.size() != at;
    }
    // A dot alone counts as no number, but "1.s" has whole digits and is accepted as 1s.
    if (!whole_digits && !fraction_digits) return invalid();  // ".s", "-.s"

    // The unit is everything up to the next digit or dot. So "1h30m" splits into two numbers,
    // while "1h 30m" yields the unit "h " and is refused as unknown.
    size_t unit_end = 0;
    while (unit_end < s.size() && s[unit_end] != '.' && !isDigit(s[unit_end])) ++unit_end;
    if (unit_end == 0) {
      return Fail(Errorf("time: missing unit in duration {}", Quote(text)));
    }
    const std::string_view unit_name = s.substr(0, unit_end);
    s.remove_prefix(unit_end);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unit_name) unit = &u;
    }
    if (unit == nullptr) {
      return Fail(Errorf("time: unknown unit {} in duration {}", Quote(unit_name), Quote(text)));
    }

    // Example "1.5h": v=1 becomes 3600000000000. The fraction 5 with scale 10 adds
    // 5*(3600000000000/10)=1800000000000, giving 5400000000000 ns (90 minutes). With
    // "1.0000000001s" the fraction part is 0.1 ns and truncates to 0.
    if (v > kInt64Limit / unit->nanoseconds) return invalid();
    v *= unit->nanoseconds;
    if (fraction > 0) {
      // A double carries the fraction exactly to the nanosecond even for hours, as in Go.
      v += static_cast<uint64_t>(static_cast<double>(fraction) *
                                 (static_cast<double>(unit->nanoseconds) / scale));
      if (v > kInt64Limit) return invalid();
    }
    total += v;
    if (total > kInt64Limit) return invalid();
  }
  if (negative) {
    return Duration(total == kInt64Limit ? std::numeric_limits<int64_t>::min()
                                         : -static_cast<int64_t>(total));
  }
  // As with integers, exactly 2^63 ns fits only with a minus sign.
  if (total == kInt64Limit) return invalid();
  return Duration(static_cast<int64_t>(total));
}

std::string FormatDuration(Duration d) {
  const int64_t count = d.count();
  const bool negative = count < 0;
  // Unsigned negation also covers INT64_MIN.
  uint64_t u = negative ? uint64_t{0} - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);

  std::string out;
  if (u == 0) return "0s";
  if (u < 1'000'000'000) {
    // Below a second the largest unit that fits, like "1.5ms".
    int precision = 0;
    if (u < 1'000) {
      out = "ns";
    } else if (u < 1'000'000) {
      precision = 3;
      out = "\u00b5s";
    } else {
      precision = 6;
      out = "ms";
    }
    // Example 1500 ns: the precision is 3 and the unit "µs"; the fraction step gives ".5µs" and
    // leaves 1, so the result is "1.5µs".
    u = prependFraction(out, u, precision);
    prependInt(out, u);
  } else {
    out = "s";
    // Example 90 s: the nine fraction digits are all zero, so no point is added and 90 is left.
    // 90%60 gives "30s", then 1 minute gives "1m30s", and no hours remain.
    u = prependFraction(out, u, 9);
    prependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      prependInt(out, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        out.insert(0, "h");
        prependInt(out, u);
      }
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        // Only control bytes below 0x20 and DEL are escaped; other bytes, including any from 0x80
        // up, are copied as they are.
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\x{:02x}", byte);
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace base
