/*
 * Implements Go's strconv parsers and FormatInt, producing Go's own error texts. Integer parsing
 * goes through a single unsigned parser that reports one of several error kinds, and a signed
 * wrapper turns each kind into a "strconv.Fn: parsing "x": reason" text via NumError. Floats are
 * first matched as a Go literal by ReadFloat, which copies the text without underscores into a
 * buffer for strtod or strtof; inf and nan are recognised before that. Underscore placement is
 * checked last, on the raw text, by UnderscoreOK. Unquoting consumes one character or escape at a
 * time through UnquoteChar.
 */
#include "tengo/go_strconv.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "tengo/go_text.h"
#include "tengo/unicode.h"

namespace tengo {
namespace {

// Setting bit 0x20 lowers ASCII capitals and leaves lowercase letters as they are. No non-letter
// byte becomes a letter this way, so comparing the result against lowercase letters stays exact.
char Lower(char c) { return static_cast<char>(c | ('a' - 'A')); }

base::Error NumError(std::string_view fn, std::string_view input, std::string_view why) {
  // The input is shown Go-quoted, e.g. fn "Atoi", input 12a, why "invalid syntax" gives:
  // strconv.Atoi: parsing "12a": invalid syntax.
  return base::Errorf("strconv.{}: parsing {}: {}", fn, Quote(input), why);
}

// Go's rule for '_' in numbers: only between digits, or between a base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  // `saw` holds the class of the previous character: '^' start, '0' digit or base prefix, '_'
  // underscore, '!' anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  // A 0b/0o/0x prefix counts as a digit, so "0x_1F" passes.
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && Lower(s[i]) >= 'a' && Lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      // An underscore must follow a digit or prefix: "_1" fails at its first byte, "1__0" at its
      // second underscore.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // A non-digit right after an underscore fails, e.g. "1_.5".
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore fails, e.g. "1_".
  return saw != '_';
}

enum class UintError { kNone, kSyntax, kRange, kBase, kBits };

struct UintResult {
  uint64_t value = 0;
  UintError error = UintError::kNone;
};

// strconv.ParseUint; a range error carries the largest value of the bit size.
UintResult ParseUint(std::string_view s, int64_t base, int64_t bits) {
  // Empty text is a syntax error; a string holding only a sign reaches here empty as well.
  if (s.empty()) return {0, UintError::kSyntax};
  bool base0 = base == 0;
  std::string_view s0 = s;
  if (base == 0) {
    base = 10;
    // A prefix letter needs at least one more character after it. Otherwise a leading 0 means
    // octal and is dropped: "017" parses "17" in base 8 to 15, and "0" leaves nothing to parse,
    // giving 0.
    if (s[0] == '0') {
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return {0, UintError::kBase};
  }
  if (bits == 0) {
    bits = 64;
  } else if (bits < 0 || bits > 64) {
    return {0, UintError::kBits};
  }
  uint64_t max = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  // If n is at least this cutoff before multiplying, n * base would pass 2^64. For base 10 the
  // cutoff is 1844674407370955162.
  uint64_t cutoff = UINT64_MAX / static_cast<uint64_t>(base) + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    uint64_t d;
    // Underscores are skipped only when the base comes from the prefix; with an explicit base they
    // fall through to a syntax error, e.g. "1_000" in base 10.
    if (c == '_' && base0) {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<uint64_t>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<uint64_t>(Lower(c) - 'a' + 10);
    } else {
      return {0, UintError::kSyntax};
    }
    // Letters stand for digits 10 to 35, so 'z' is valid only in base 36.
    if (d >= static_cast<uint64_t>(base)) return {0, UintError::kSyntax};
    if (n >= cutoff) return {max, UintError::kRange};
    n *= static_cast<uint64_t>(base);
    uint64_t n1 = n + d;
    // n1 < n catches wraparound when adding the digit; n1 > max catches a value too wide for the
    // bit size.
    if (n1 < n || n1 > max) return {max, UintError::kRange};
    n = n1;
  }
  // The underscore check runs only after every digit is read, so a bad digit or an overflow is
  // reported first.
  if (underscores && !UnderscoreOK(s0)) return {0, UintError::kSyntax};
  return {n, UintError::kNone};
}

base::Result<int64_t> ParseIntNamed(std::string_view fn, std::string_view s, int64_t base, int64_t bits) {
  // Checked before the sign is removed, so the message quotes the empty input. A lone "-" fails
  // one step later, inside ParseUint, and its message quotes "-".
  if (s.empty()) return base::Fail(NumError(fn, s, "invalid syntax"));
  std::string_view s0 = s;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  UintResult u = ParseUint(s, base, bits);
  switch (u.error) {
    case UintError::kNone:
    // ParseUint's range error carries the bit size's maximum. That maximum is never below the
    // signed cutoff, so the check below reports it as out of range.
    case UintError::kRange: break;
    case UintError::kSyntax: return base::Fail(NumError(fn, s0, "invalid syntax"));
    case UintError::kBase: return base::Fail(NumError(fn, s0, fmt::format("invalid base {}", base)));
    case UintError::kBits: return base::Fail(NumError(fn, s0, fmt::format("invalid bit size {}", bits)));
  }
  // ParseUint has already rejected bit sizes outside 0 to 64, so this shift stays in range.
  if (bits == 0) bits = 64;
  uint64_t cutoff = uint64_t{1} << (bits - 1);
  // A negative value may reach the cutoff itself: with 8 bits, "-128" passes while "128" and
  // "-129" fail.
  if ((!neg && u.value >= cutoff) || (neg && u.value > cutoff)) {
    return base::Fail(NumError(fn, s0, "value out of range"));
  }
  // Negating in unsigned arithmetic lets 2^63 become INT64_MIN without signed overflow.
  return neg ? static_cast<int64_t>(0 - u.value) : static_cast<int64_t>(u.value);
}

// The length of the Go float literal at the start of `s` (sign, decimal or hex mantissa,
// exponent), or 0 when there is none. `clean` receives it without underscores.
size_t ReadFloat(std::string_view s, std::string& clean) {
  size_t i = 0;
  // `clean` collects the literal without underscores; strtod and strtof also read hex forms such
  // as 0x1.8p1.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
  bool hex = false;
  char exp_char = 'e';
  // "0x" counts as a prefix only when a character follows it. A hex mantissa switches the exponent
  // letter to 'p'.
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    exp_char = 'p';
    clean.append(s.substr(i, 2));
    i += 2;
  }
  bool underscores = false, saw_dot = false, saw_digits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      // A second dot ends the literal. The length returned is then shorter than the text, so
      // GoParseFloat rejects it.
      if (saw_dot) break;
      saw_dot = true;
    } else if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw_digits = true;
    } else {
      break;
    }
    clean.push_back(c);
  }
  // Without a mantissa digit ("." or "e5") there is no literal.
  if (!saw_digits) return 0;
  if (i < s.size() && Lower(s[i]) == exp_char) {
    clean.push_back(s[i++]);
    if (i >= s.size()) return 0;
    if (s[i] == '+' || s[i] == '-') clean.push_back(s[i++]);
    // The exponent needs a digit after its optional sign, so "1e" and "1e+" fail.
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return 0;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
        continue;
      }
      clean.push_back(s[i]);
    }
  } else if (hex) {
    return 0;
  }
  // Underscores are checked on the raw text, which runs up to the end of the exponent.
  if (underscores && !UnderscoreOK(s.substr(0, i))) return 0;
  return i;
}

// "inf", "infinity" (any case, optional sign) and "nan" (no sign), as the whole text.
bool SpecialFloat(std::string_view s, double* out) {
  // Only `a` is lowered, so `b` must be given in lowercase.
  auto equal_fold = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (Lower(a[i]) != b[i]) return false;
    }
    return true;
  };
  // nan is tested before any sign is taken, so "+nan" is not special and later fails as invalid
  // syntax.
  if (equal_fold(s, "nan")) {
    *out = std::nan("");
    return true;
  }
  double sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  if (equal_fold(s, "inf") || equal_fold(s, "infinity")) {
    *out = sign * HUGE_VAL;
    return true;
  }
  return false;
}

constexpr char kHexDigit[] = "0123456789abcdef";

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (Lower(c) >= 'a' && Lower(c) <= 'f') return Lower(c) - 'a' + 10;
  return -1;
}

// strconv.UnquoteChar: one character or escape of a literal quoted with `quote`.
bool UnquoteChar(std::string_view& s, char quote, std::string& out) {
  // Consumes one character or escape from the front of `s` and appends its bytes to `out`. It
  // returns false at an unescaped closing quote or at a malformed escape.
  if (s.empty()) return false;
  char c = s[0];
  if (c == quote && (quote == '\'' || quote == '"')) return false;
  // A byte of 0x80 or above starts a multi-byte code point, which is decoded and re-encoded as a
  // whole.
  if (static_cast<unsigned char>(c) >= 0x80) {
    DecodedRune r = DecodeRune(s, 0);
    AppendRune(out, r.rune);
    s.remove_prefix(static_cast<size_t>(r.size));
    return true;
  }
  if (c != '\\') {
    out.push_back(c);
    s.remove_prefix(1);
    return true;
  }
  // A backslash at the very end has nothing to escape.
  if (s.size() <= 1) return false;
  c = s[1];
  s.remove_prefix(2);
  switch (c) {
    case 'a': out.push_back('\a'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'v': out.push_back('\v'); return true;
    case '\\': out.push_back('\\'); return true;
    case '\'':
    case '"':
      // An escaped quote must match the literal's own quote: "\'" inside double quotes fails.
      if (c != quote) return false;
      out.push_back(c);
      return true;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      if (s.size() < n) return false;
      int32_t v = 0;
      for (size_t j = 0; j < n; ++j) {
        int x = Unhex(s[j]);
        if (x < 0) return false;
        v = static_cast<int32_t>((static_cast<uint32_t>(v) << 4) | static_cast<uint32_t>(x));
      }
      s.remove_prefix(n);
      if (c == 'x') {
        // \x gives one raw byte with any value, e.g. \x41 gives 'A'; it is not checked as UTF-8.
        out.push_back(static_cast<char>(v));
        return true;
      }
      if (!IsValidRune(v)) return false;
      AppendRune(out, v);
      return true;
    }
    default:
      // An octal escape takes exactly three digits, e.g. \101 is 65, which is 'A'.
      if (c < '0' || c > '7' || s.size() < 2) return false;
      int v = c - '0';
      for (size_t j = 0; j < 2; ++j) {
        int x = s[j] - '0';
        if (x < 0 || x > 7) return false;
        v = (v << 3) | x;
      }
      s.remove_prefix(2);
      // \400 is 256, which does not fit in a byte.
      if (v > 255) return false;
      out.push_back(static_cast<char>(v));
      return true;
  }
}

}  // namespace

base::Result<int64_t> GoParseInt(std::string_view s, int64_t base, int64_t bits) {
  return ParseIntNamed("ParseInt", s, base, bits);
}

base::Result<int64_t> GoAtoi(std::string_view s) { return ParseIntNamed("Atoi", s, 10, 64); }

base::Result<double> GoParseFloat(std::string_view s, int64_t bits) {
  double special = 0;
  // inf and nan keep their meaning when narrowed to float.
  if (SpecialFloat(s, &special)) return bits == 32 ? static_cast<float>(special) : special;
  std::string clean;
  // The literal must cover the whole text: " 1" yields a length of 0 and fails.
  if (s.empty() || ReadFloat(s, clean) != s.size()) return base::Fail(NumError("ParseFloat", s, "invalid syntax"));
  char* end = nullptr;
  // strtof rounds straight to single precision rather than rounding through double first.
  double v = bits == 32 ? std::strtof(clean.c_str(), &end) : std::strtod(clean.c_str(), &end);
  if (end != clean.c_str() + clean.size()) return base::Fail(NumError("ParseFloat", s, "invalid syntax"));
  // Only an infinite result counts as out of range. An underflow such as 1e-400 returns its
  // rounded value, 0.
  if (std::isinf(v)) return base::Fail(NumError("ParseFloat", s, "value out of range"));
  return v;
}

base::Result<bool> GoParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return base::Fail(NumError("ParseBool", s, "invalid syntax"));
}

base::Result<std::string> GoUnquote(std::string_view in) {
  const base::Error syntax("invalid syntax");
  if (in.size() < 2) return base::Fail(syntax);
  char quote = in[0];
  if (quote == '`') {
    size_t end = in.find('`', 1);
    // The first backtick after the opening one must be the last byte, so "`a`b`" fails. Carriage
    // returns are dropped.
    if (end != in.size() - 1) return base::Fail(syntax);
    std::string out;
    for (char c : in.substr(1, end - 1)) {
      if (c != '\r') out.push_back(c);
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return base::Fail(syntax);
  std::string out;
  std::string_view s = in.substr(1);
  while (!s.empty() && s[0] != quote) {
    if (s[0] == '\n' || !UnquoteChar(s, quote, out)) return base::Fail(syntax);
    // A single-quoted literal reads one character at most. For "''" the loop never runs and the
    // result is empty.
    if (quote == '\'') break;
  }
  // Exactly the closing quote must remain: "'ab'" leaves b' and "\"abc" leaves nothing, and both
  // fail.
  if (s.size() != 1 || s[0] != quote) return base::Fail(syntax);
  return out;
}

std::string GoFormatInt(int64_t i, int base) {
  // The magnitude is taken in unsigned arithmetic so INT64_MIN converts without overflow.
  uint64_t u = i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
  std::string rev;
  // Digits come out least significant first and are reversed at the end; do/while writes "0" for
  // zero. For example, -255 in base 16 builds "ff-" and returns "-ff".
  do {
    rev.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[u % static_cast<uint64_t>(base)]);
    u /= static_cast<uint64_t>(base);
  } while (u != 0);
  if (i < 0) rev.push_back('-');
  return std::string(rev.rbegin(), rev.rend());
}

}  // namespace tengo
