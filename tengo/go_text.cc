/*
 * Converts doubles to text the way Go's strconv.FormatFloat does, and quotes strings the way
 * strconv.Quote and the time package's quote do. FormatFloat picks a path by the format byte.
 * Decimal formats get their digits from DecimalDigits, which runs std::to_chars in scientific form
 * and reads the result back into a digit string and a decimal point position, then lay them out
 * with FmtE or FmtF. Binary formats take the IEEE fields apart with SplitBinary and print them
 * with FmtB or FmtX. Quote wraps AppendQuoted, which walks the string rune by rune with DecodeRune
 * and escapes whatever IsPrintable rejects.
 */
#include "tengo/go_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "tengo/unicode.h"

namespace tengo {
namespace {

// Decimal digits of |v| (no trailing zeros unless needed) and the position of the
// decimal point relative to them: value = 0.DIGITS * 10^dp.
struct Digits {
  // Only digits, most significant first, with no sign, point or exponent; FormatFloat supplies "0"
  // with dp 1 for zero itself.
  std::string d;
  // For example 123.45 is d "12345" with dp 3, and 0.0015 is d "15" with dp -2.
  int dp = 0;
};

// `sig` significant digits, or the shortest when sig < 0 (the shortest that reads back
// as a float when `single`).
Digits DecimalDigits(double v, int sig, bool single) {
  // The String form of floats comes through here: a buffer on the stack unless many
  // digits are asked for.
  char small[64];
  // Past 32 requested digits the stack buffer may be too short, so a heap buffer of sig + 32 bytes
  // is used instead.
  std::string large;
  char* first = small;
  char* last = small + sizeof small;
  if (sig > static_cast<int>(sizeof small) - 32) {
    large.resize(static_cast<size_t>(sig) + 32);
    first = large.data();
    last = first + large.size();
  }
  std::to_chars_result r;
  // With no precision, to_chars gives the shortest digits that round-trip; converting to float
  // first makes 0.1 come out as "1e-01" for single precision instead of the many digits of the
  // float's exact value.
  if (sig < 0) {
    r = single ? std::to_chars(first, last, static_cast<float>(v), std::chars_format::scientific)
               : std::to_chars(first, last, v, std::chars_format::scientific);
  } else {
    // The precision of scientific to_chars counts digits after the point, hence sig - 1; sig 3 for
    // 1/3 gives "3.33e-01", and sig 0 is treated as one digit.
    r = std::to_chars(first, last, v, std::chars_format::scientific, sig > 0 ? sig - 1 : 0);
  }
  std::string_view s(first, r.ptr - first);
  // Scientific output always has an 'e'; everything before it is the mantissa.
  size_t e = s.find('e');
  Digits out;
  out.d.reserve(e);
  // Dropping the point turns "3.33e-01" into "333".
  for (char c : s.substr(0, e)) {
    if (c >= '0' && c <= '9') out.d.push_back(c);
  }
  int exp = 0;
  // std::from_chars rejects a leading '+', so it is skipped; a '-' is parsed as part of the
  // number.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  // d.ddd × 10^exp equals 0.dddd × 10^(exp+1), so "3.33e-01" gives dp 0.
  out.dp = exp + 1;
  return out;
}

// At least one digit is kept, so "000" becomes "0"; for %g with a precision, 1.5 read as "150000"
// becomes "15".
void TrimZeros(Digits& d) {
  while (d.d.size() > 1 && d.d.back() == '0') d.d.pop_back();
}

// Writes d.ddd followed by e±XX, padding the fraction with '0' past the end of d; d "15", dp 1,
// prec 3 gives "1.500e+00".
std::string FmtE(bool neg, const Digits& d, int prec, char e) {
  std::string out;
  if (neg) out.push_back('-');
  out.push_back(d.d.empty() ? '0' : d.d[0]);
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) out.push_back(i < static_cast<int>(d.d.size()) ? d.d[i] : '0');
  }
  // Zero prints exponent 0 whatever dp holds.
  int exp = d.d.empty() || d.d == "0" ? 0 : d.dp - 1;
  out.push_back(e);
  out.push_back(exp < 0 ? '-' : '+');
  exp = std::abs(exp);
  // The exponent has at least two digits: e+05, but e+100.
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
  return out;
}

// The integer part is the first dp digits, or "0" when dp ≤ 0. The fraction is read from position
// dp on, and positions before 0 or past the end of d read as '0'. So d "15", dp -1, prec 3 gives
// "0.015". Nothing is rounded: callers must pass digits already rounded to the wanted length.
std::string FmtF(bool neg, const Digits& d, int prec) {
  std::string out;
  if (neg) out.push_back('-');
  auto digit = [&](int i) { return i >= 0 && i < static_cast<int>(d.d.size()) ? d.d[i] : '0'; };
  if (d.dp > 0) {
    for (int i = 0; i < d.dp; ++i) out.push_back(digit(i));
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i) out.push_back(digit(d.dp + i));
  }
  return out;
}

// The parts of a binary float: value = mant * 2^(exp - mant_bits), as Go's genericFtoa
// takes them apart for the 'b' and 'x' formats.
struct BinaryParts {
  // For normal numbers this includes the implicit leading bit.
  uint64_t mant;
  // Unbiased exponent of the leading bit.
  int exp;
  int mant_bits;
};

BinaryParts SplitBinary(double v, bool single) {
  uint64_t bits;
  int mant_bits, exp_bits, bias;
  if (single) {
    bits = std::bit_cast<uint32_t>(static_cast<float>(v));
    mant_bits = 23, exp_bits = 8, bias = -127;
  } else {
    bits = std::bit_cast<uint64_t>(v);
    mant_bits = 52, exp_bits = 11, bias = -1023;
  }
  // For 1.0 as a double the exponent field is 1023 and the fraction 0, which gives mant 2^52 and
  // exp 0, printed by FmtB as "4503599627370496p-52".
  int exp = static_cast<int>(bits >> mant_bits) & ((1 << exp_bits) - 1);
  uint64_t mant = bits & ((uint64_t{1} << mant_bits) - 1);
  // A zero exponent field reads as 1 with no implicit bit, so 5e-324 gives mant 1 and exp -1022,
  // printed as "1p-1074".
  if (exp == 0) {
    ++exp;  // subnormal
  } else {
    mant |= uint64_t{1} << mant_bits;
  }
  return {mant, exp + bias, mant_bits};
}

// 'b': -ddddp±ddd, the mantissa and the binary exponent in decimal.
std::string FmtB(bool neg, BinaryParts p) {
  int exp = p.exp - p.mant_bits;
  // A '+' is added only for exponents ≥ 0, since negative ones carry their own '-'.
  return fmt::format("{}{}p{}{}", neg ? "-" : "", p.mant, exp >= 0 ? "+" : "", exp);
}

// 'x': -0x1.hhhhp±dd, rounded to `prec` hex digits (ties to even) unless prec < 0.
std::string FmtX(bool neg, BinaryParts p, int prec, char fmt) {
  // Zero always prints exponent +00.
  uint64_t mant = p.mant;
  int exp = mant == 0 ? 0 : p.exp;
  // Moves the leading bit to bit 60, leaving 60 fraction bits below it, which is 15 hex digits;
  // for a double the shift is 8.
  mant <<= 60 - p.mant_bits;
  // Subnormals, and single-precision ones after widening, are shifted up until bit 60 is set,
  // lowering the exponent by one per shift. The mant != 0 test stops zero from looping forever.
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  // With 15 or more digits every fraction bit already fits, so no rounding is needed.
  if (prec >= 0 && prec < 15) {
    unsigned shift = static_cast<unsigned>(prec) * 4;
    // The bits that fall below the kept digits, placed so that exactly one half unit equals 1 <<
    // 59.
    uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Rounds up when the rest is over half, or exactly half with an odd last kept digit: OR-ing in
    // the low bit makes an odd tie exceed 1 << 59, giving ties to even.
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    // The carry can reach bit 61: 1.96875 is 0x1.f8, and at prec 0 it rounds to 2, so it is
    // shifted back and the exponent raised, giving "0x1p+01".
    if ((mant & (uint64_t{1} << 61)) != 0) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  if (neg) out.push_back('-');
  out.push_back('0');
  out.push_back(fmt);
  // The leading digit is 1, or 0 for zero.
  out.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  mant <<= 4;
  // Shortest form: hex digits are printed until the remaining fraction is zero, so 1.5 gives
  // "0x1.8p+00" and an exact power of two has no point at all.
  if (prec < 0 && mant != 0) {
    out.push_back('.');
    for (; mant != 0; mant <<= 4) out.push_back(hex[(mant >> 60) & 15]);
  } else if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i, mant <<= 4) out.push_back(hex[(mant >> 60) & 15]);
  }
  out.push_back(fmt == 'X' ? 'P' : 'p');
  out.push_back(exp < 0 ? '-' : '+');
  fmt::format_to(std::back_inserter(out), "{:02}", std::abs(exp));
  return out;
}

}  // namespace

std::string FormatFloat(double v, char fmt, int prec, int bits) {
  bool single = bits == 32;
  // Rounding to float first turns values beyond float range into infinity, as the test's 1e40 →
  // "+Inf" checks.
  if (single) v = static_cast<float>(v);
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // signbit, not v < 0, so that -0.0 prints with its '-'.
  bool neg = std::signbit(v);
  double a = std::fabs(v);
  bool shortest = prec < 0;
  // Zero skips to_chars and uses "0" with dp 1, so every layout sees a single zero digit.
  auto digits = [&](int sig) { return a == 0 ? Digits{"0", 1} : DecimalDigits(a, sig, single); };
  switch (fmt) {
    case 'b':
      return FmtB(neg, SplitBinary(a, single));
    case 'x':
    case 'X':
      return FmtX(neg, SplitBinary(a, single), prec, fmt);
    case 'e':
    case 'E': {
      // An explicit precision p asks for p + 1 significant digits. The shortest form prints every
      // digit after the first.
      Digits d = digits(shortest ? -1 : prec + 1);
      return FmtE(neg, d, shortest ? static_cast<int>(d.d.size()) - 1 : prec, fmt);
    }
    case 'f':
    case 'F': {
      if (shortest) {
        Digits d = digits(-1);
        // Shortest %f prints as many fraction digits as lie past the point: d "125", dp 1 gives
        // "1.25", and d "12", dp 5 gives "1200".
        return FmtF(neg, d, std::max(static_cast<int>(d.d.size()) - d.dp, 0));
      }
      std::string buf(static_cast<size_t>(prec) + 400, '\0');
      // to_chars in fixed notation rounds to prec fraction digits itself, so FmtF is not used
      // here.
      auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed, prec);
      buf.resize(static_cast<size_t>(r.ptr - buf.data()));
      // a is the absolute value, so the sign is added back.
      return neg ? "-" + buf : buf;
    }
    case 'g':
    case 'G': {
      int p = prec;
      Digits d;
      if (shortest) {
        d = digits(-1);
        p = static_cast<int>(d.d.size());
      } else {
        // Go reads %g precision 0 as 1.
        if (p == 0) p = 1;
        d = digits(p);
        TrimZeros(d);
      }
      int nd = static_cast<int>(d.d.size());
      int eprec = p;
      // When more digits are asked for than exist and all of them are integer digits, the e/f
      // cutoff uses the digit count: 123 with %.10g has d "123", dp 3, so eprec becomes 3 and the
      // f form is chosen.
      if (eprec > nd && nd >= d.dp) eprec = nd;
      // Shortest %g switches to e at exponent 6, so 1234567 prints "1.234567e+06".
      if (shortest) eprec = 6;
      int exp = d.dp - 1;
      if (a == 0) exp = 0;
      // 0.0001 (exp -4) stays "0.0001"; 0.00001 (exp -5) becomes "1e-05".
      if (exp < -4 || exp >= eprec) {
        // No more fraction digits than were produced, so trailing zeros are not padded.
        if (p > nd) p = nd;
        return FmtE(neg, d, p - 1, fmt == 'g' ? 'e' : 'E');
      }
      // 1.5 with precision 6 has d "15", dp 1; p becomes 2, giving one fraction digit: "1.5".
      if (p > d.dp) p = nd;
      return FmtF(neg, d, std::max(p - d.dp, 0));
    }
    default:
      // An unknown format byte gives "%" and that byte, as "%z" in the test.
      return "%" + std::string(1, fmt);
  }
}

bool IsPrintable(int32_t r) {
  // ASCII fast path: 0x20 to 0x7E, the space included; everything else goes to IsPrintRune.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return IsPrintRune(r);
}

void AppendQuoted(std::string& out, std::string_view s, bool ascii_only) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    // Only an undecodable byte gives RuneError with size 1, and it is written as \x plus that one
    // byte. A literal U+FFFD is three bytes long and goes through the normal paths.
    if (r.rune == kRuneError && r.size == 1) {
      out += "\\x";
      out.push_back(kHex[static_cast<unsigned char>(s[i]) >> 4]);
      out.push_back(kHex[static_cast<unsigned char>(s[i]) & 15]);
      i += 1;
      continue;
    }
    int32_t c = r.rune;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x80 && IsPrintable(c)) {
      out.push_back(static_cast<char>(c));
    } else if (!ascii_only && IsPrintable(c)) {
      out.append(s.substr(i, r.size));
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < ' ' || c == 0x7F) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
          } else if (c < 0x10000) {
            out += fmt::format("\\u{:04x}", c);
          } else {
            out += fmt::format("\\U{:08x}", c);
          }
      }
    }
    // Advances by the decoded rune's byte length.
    i += r.size;
  }
  out.push_back('"');
}

std::string GoTimeQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Works byte by byte, not by rune, so é becomes two escapes, \xc3\xa9.
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

std::string Quote(std::string_view s, bool ascii_only) {
  std::string out;
  AppendQuoted(out, s, ascii_only);
  return out;
}

}  // namespace tengo
