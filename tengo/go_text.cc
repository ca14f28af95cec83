#include "tengo/go_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "tengo/utf8.h"

namespace tengo {
namespace {

// Decimal digits of |v| (no trailing zeros unless needed) and the position of the
// decimal point relative to them: value = 0.DIGITS * 10^dp.
struct Digits {
  std::string d;
  int dp = 0;
};

// `sig` significant digits, or the shortest when sig < 0.
Digits DecimalDigits(double v, int sig) {
  char buf[64];
  std::to_chars_result r = sig < 0 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
                                   : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific,
                                                   sig > 0 ? sig - 1 : 0);
  std::string_view s(buf, r.ptr - buf);
  size_t e = s.find('e');
  Digits out;
  for (char c : s.substr(0, e)) {
    if (c >= '0' && c <= '9') out.d.push_back(c);
  }
  int exp = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  out.dp = exp + 1;
  return out;
}

void TrimZeros(Digits& d) {
  while (d.d.size() > 1 && d.d.back() == '0') d.d.pop_back();
}

std::string FmtE(bool neg, const Digits& d, int prec, char e) {
  std::string out;
  if (neg) out.push_back('-');
  out.push_back(d.d.empty() ? '0' : d.d[0]);
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) out.push_back(i < static_cast<int>(d.d.size()) ? d.d[i] : '0');
  }
  int exp = d.d.empty() || d.d == "0" ? 0 : d.dp - 1;
  out.push_back(e);
  out.push_back(exp < 0 ? '-' : '+');
  exp = std::abs(exp);
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
  return out;
}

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

}  // namespace

std::string FormatFloat(double v, char fmt, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  bool neg = std::signbit(v);
  double a = std::fabs(v);
  bool shortest = prec < 0;
  switch (fmt) {
    case 'e':
    case 'E': {
      Digits d = DecimalDigits(a, shortest ? -1 : prec + 1);
      if (a == 0) d = Digits{"0", 1};
      return FmtE(neg, d, shortest ? static_cast<int>(d.d.size()) - 1 : prec, fmt);
    }
    case 'f':
    case 'F': {
      if (shortest) {
        Digits d = a == 0 ? Digits{"0", 1} : DecimalDigits(a, -1);
        return FmtF(neg, d, std::max(static_cast<int>(d.d.size()) - d.dp, 0));
      }
      char buf[512];
      auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, prec);
      if (r.ec != std::errc()) return fmt::format("{}{:.{}f}", neg ? "-" : "", a, prec);
      return (neg ? "-" : "") + std::string(buf, r.ptr);
    }
    case 'g':
    case 'G': {
      int p = prec;
      Digits d;
      if (shortest) {
        d = a == 0 ? Digits{"0", 1} : DecimalDigits(a, -1);
        p = static_cast<int>(d.d.size());
      } else {
        if (p == 0) p = 1;
        d = a == 0 ? Digits{"0", 1} : DecimalDigits(a, p);
        TrimZeros(d);
      }
      int nd = static_cast<int>(d.d.size());
      int eprec = p;
      if (eprec > nd && nd >= d.dp) eprec = nd;
      if (shortest) eprec = 6;
      int exp = d.dp - 1;
      if (a == 0) exp = 0;
      if (exp < -4 || exp >= eprec) {
        if (p > nd) p = nd;
        return FmtE(neg, d, p - 1, fmt == 'g' ? 'e' : 'E');
      }
      if (p > d.dp) p = nd;
      return FmtF(neg, d, std::max(p - d.dp, 0));
    }
    default:
      return "%" + std::string(1, fmt);
  }
}

bool IsPrintable(int32_t r) {
  if (r < 0x20) return false;
  if (r < 0x7F) return true;
  if (r < 0xA1) return false;
  if (r == 0xAD) return false;
  if (r >= 0xD800 && r < 0xE000) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xF0000) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  switch (r) {
    case 0x1680: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF: case 0x061C: case 0x180E:
      return false;
    default:
      break;
  }
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202E) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if (r > kMaxRune) return false;
  return true;
}

void AppendQuoted(std::string& out, std::string_view s, bool ascii_only) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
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
    i += r.size;
  }
  out.push_back('"');
}

std::string GoTimeQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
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
