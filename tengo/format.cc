/*
 * Renders script values through a format string using Go fmt.Sprintf-style verbs, flags, width,
 * precision and [n] argument indexes. FormatValues builds one Printer over the arguments and calls
 * Run once. Run scans the format, resets the per-directive state with Clear and parses each
 * directive. It then hands the argument to PrintArg, which dispatches by value type to the Fmt*
 * writers. Every writer appends to one output string, and Pad applies width and the '-' and '0'
 * flags to finished pieces. A malformed directive becomes a %!...(...) marker in the output; the
 * call fails only when a string conversion fails (kept in failed_) or the output exceeds
 * kMaxStringSize.
 */
#include "tengo/format.h"

#include <fmt/format.h>

#include "tengo/errors.h"
#include "tengo/go_text.h"
#include "tengo/objects.h"
#include "tengo/unicode.h"
#include "tengo/value_ops.h"

namespace tengo {
namespace {

// Digits for bases up to 16; index 16 is the letter written after '0' in the # prefix of %x and
// %X.
constexpr char kLower[] = "0123456789abcdefx";
constexpr char kUpper[] = "0123456789ABCDEFX";

// Bound on widths, precisions and [n] indexes: ParseNum and IntFromArg refuse values past a
// million either way.
bool TooLarge(int64_t x) { return x > 1000000 || x < -1000000; }

// ParseNum's result: the number, whether at least one digit was read, and the offset after the
// digits.
struct Parsed {
  int64_t num = 0;
  bool ok = false;
  size_t next = 0;
};

// With no digits, ok stays false and next is start (or end when start >= end). Once the running
// value exceeds a million before another digit is added, everything up to end is consumed and ok
// is false; in Run that leaves no verb, so %!(NOVERB) is written.
Parsed ParseNum(std::string_view s, size_t start, size_t end) {
  Parsed p;
  p.next = start;
  if (start >= end) {
    p.next = end;
    return p;
  }
  for (; p.next < end && s[p.next] >= '0' && s[p.next] <= '9'; ++p.next) {
    if (TooLarge(p.num)) return Parsed{0, false, end};
    p.num = p.num * 10 + (s[p.next] - '0');
    p.ok = true;
  }
  return p;
}

class Printer {
 public:
  explicit Printer(std::span<const Value> args) : args_(args) {}

  // Each pass copies literal text up to '%', then parses flags, an optional [n], a width (digits,
  // or '*' taking an int argument), an optional precision with its own [n] and '*', another [n],
  // and finally the verb rune. arg is the next argument to use. after_index records that an [n]
  // was just read, so that a following digit width or '.' marks the argument bad. Example:
  // "%[2]*[1]d" with (7, 3) takes width 3 from argument 2 and prints 7 as "  7".
  void Run(std::string_view f) {
    size_t end = f.size();
    size_t arg = 0;
    bool after_index = false;
    for (size_t i = 0; i < end;) {
      good_arg_ = true;
      size_t last = i;
      while (i < end && f[i] != '%') ++i;
      if (i > last) out_.append(f.substr(last, i - last));
      if (i >= end) break;
      ++i;
      Clear();
      for (; i < end; ++i) {
        char c = f[i];
        // '0' is ignored after '-', and '-' cancels an earlier '0', so left-justified output is
        // padded with spaces.
        if (c == '#') sharp_ = true;
        else if (c == '0') zero_ = !minus_;
        else if (c == '+') plus_ = true;
        else if (c == '-') minus_ = true, zero_ = false;
        else if (c == ' ') space_ = true;
        else break;
      }
      ArgNumber(f, &arg, &i, &after_index);
      if (i < end && f[i] == '*') {
        ++i;
        // The width argument is consumed even when it is not an int; a negative width means
        // left-justify with its magnitude.
        wid_present_ = IntFromArg(&arg, &wid_);
        if (!wid_present_) out_ += "%!(BADWIDTH)";
        if (wid_ < 0) {
          wid_ = -wid_;
          minus_ = true;
          zero_ = false;
        }
        after_index = false;
      } else {
        Parsed p = ParseNum(f, i, end);
        wid_ = p.num;
        wid_present_ = p.ok;
        i = p.next;
        // A digit width right after [n] is refused: "%[1]5d" writes %!d(BADINDEX).
        if (after_index && wid_present_) good_arg_ = false;
      }
      // The '.' is taken as a precision only when a character follows it; otherwise it is read as
      // the verb. A '.' with no digits, as in "%.f", means precision 0.
      if (i + 1 < end && f[i] == '.') {
        ++i;
        if (after_index) good_arg_ = false;
        ArgNumber(f, &arg, &i, &after_index);
        if (i < end && f[i] == '*') {
          ++i;
          prec_present_ = IntFromArg(&arg, &prec_);
          // A negative '*' precision is dropped and reported as BADPREC, like a non-int one.
          if (prec_ < 0) {
            prec_ = 0;
            prec_present_ = false;
          }
          if (!prec_present_) out_ += "%!(BADPREC)";
          after_index = false;
        } else {
          Parsed p = ParseNum(f, i, end);
          prec_ = p.num;
          prec_present_ = true;
          if (!p.ok) prec_ = 0;
          i = p.next;
        }
      }
      if (!after_index) ArgNumber(f, &arg, &i, &after_index);
      if (i >= end) {
        out_ += "%!(NOVERB)";
        break;
      }
      DecodedRune vr = DecodeRune(f, i);
      int32_t verb = vr.rune;
      i += vr.size;
      // %% writes a percent sign and uses no argument.
      if (verb == '%') {
        out_.push_back('%');
      } else if (!good_arg_) {
        Bad(verb, "BADINDEX");
      } else if (arg >= args_.size()) {
        Bad(verb, "MISSING");
      } else {
        if (verb == 'v') {
          sharp_ = false;
          plus_ = false;
        }
        PrintArg(args_[arg], verb);
        ++arg;
      }
    }
    // Unused arguments are listed as %!(EXTRA type=value, ...) only when no [n] appeared anywhere,
    // because indexes may legitimately leave arguments unused.
    if (!reordered_ && arg < args_.size()) {
      Clear();
      out_ += "%!(EXTRA ";
      for (size_t k = arg; k < args_.size(); ++k) {
        if (k > arg) out_ += ", ";
        out_ += TypeName(args_[k]);
        out_.push_back('=');
        PrintArg(args_[k], 'v');
      }
      out_.push_back(')');
    }
  }

  std::string& out() { return out_; }

 private:
  void Clear() {
    sharp_ = zero_ = plus_ = minus_ = space_ = false;
    wid_present_ = prec_present_ = false;
    wid_ = prec_ = 0;
  }

  void Bad(int32_t verb, std::string_view what) {
    out_ += "%!";
    AppendRune(out_, verb);
    out_ += "(";
    out_ += what;
    out_ += ")";
  }

  // n is 1-based. A valid in-range n moves *arg to n-1 and sets *found. Otherwise the argument is
  // marked bad and the bracket text is skipped (only the '[' when no ']' follows); *found still
  // tells whether the brackets held a well-formed number. Example: "[3]" with two arguments skips
  // 3 characters, clears good_arg_ and sets *found, so the verb prints BADINDEX.
  void ArgNumber(std::string_view f, size_t* arg, size_t* i, bool* found) {
    *found = false;
    if (*i >= f.size() || f[*i] != '[') return;
    // Any bracket, valid or not, suppresses the EXTRA report.
    reordered_ = true;
    // Parse "[n]".
    std::string_view s = f.substr(*i);
    int64_t index = 0;
    size_t wid = 1;
    bool ok = false;
    if (s.size() >= 3) {
      for (size_t k = 1; k < s.size(); ++k) {
        if (s[k] == ']') {
          Parsed p = ParseNum(s, 1, k);
          if (p.ok && p.next == k) {
            index = p.num - 1;
            ok = true;
          }
          wid = k + 1;
          break;
        }
      }
    }
    if (ok && index >= 0 && static_cast<size_t>(index) < args_.size()) {
      *arg = static_cast<size_t>(index);
      *i += wid;
      *found = true;
      return;
    }
    good_arg_ = false;
    *i += wid;
    *found = ok;
  }

  // Advances *arg whether or not the value fits; non-ints and values past a million give 0 and
  // false.
  bool IntFromArg(size_t* arg, int64_t* out) {
    if (*arg >= args_.size()) return false;
    const Value& v = args_[*arg];
    ++*arg;
    if (!v.Is(Type::kInt)) {
      *out = 0;
      return false;
    }
    *out = v.AsInt();
    if (TooLarge(*out)) {
      *out = 0;
      return false;
    }
    return true;
  }

  void WritePadding(int64_t n) {
    if (n <= 0) return;
    out_.append(static_cast<size_t>(n), zero_ ? '0' : ' ');
  }

  // Width is counted in runes, not bytes; the padding goes on the left unless '-' is set.
  void Pad(std::string_view s) {
    if (!wid_present_ || wid_ == 0) {
      out_.append(s);
      return;
    }
    int64_t width = wid_ - static_cast<int64_t>(RuneCount(s));
    if (!minus_) {
      WritePadding(width);
      out_.append(s);
    } else {
      out_.append(s);
      WritePadding(width);
    }
  }

  // Precision keeps that many runes, decoded one by one so that a multi-byte character is never
  // cut.
  std::string Truncate(std::string_view s) {
    if (prec_present_) {
      size_t off = 0;
      for (int64_t n = 0; n < prec_ && off < s.size(); ++n) off += DecodeRune(s, off).size;
      return std::string(s.substr(0, off));
    }
    return std::string(s);
  }

  void FmtS(std::string_view s) { Pad(Truncate(s)); }

  // With '#', backquotes are used when they can hold the text: no backquote, no control character
  // but tab, no invalid byte, no DEL and no byte order mark. Otherwise Quote gives the
  // double-quoted form.
  void FmtQ(std::string_view s) {
    std::string t = Truncate(s);
    bool can_backquote = t.find('`') == std::string::npos;
    for (size_t k = 0; k < t.size() && can_backquote;) {
      DecodedRune r = DecodeRune(t, k);
      if ((r.rune == kRuneError && r.size == 1) || (r.rune < ' ' && r.rune != '\t') || r.rune == 0x7F || r.rune == 0xFEFF) {
        can_backquote = false;
      }
      k += r.size;
    }
    if (sharp_ && can_backquote) {
      Pad("`" + t + "`");
    } else {
      Pad(Quote(t, plus_));
    }
  }

  // Hex of each byte, with precision limiting the byte count. width is the exact output length
  // used for padding: 2 per byte, plus separators with ' ', and a 0x before every byte (with ' ')
  // or once in front. Example: "ab" with "% #x" gives 2*2*2 + 1 = 9, "0x61 0x62".
  void FmtSbx(std::string_view s, const char* digits) {
    int64_t length = static_cast<int64_t>(s.size());
    if (prec_present_ && prec_ < length) length = prec_;
    int64_t width = 2 * length;
    if (width > 0) {
      if (space_) {
        if (sharp_) width *= 2;
        width += length - 1;
      } else if (sharp_) {
        width += 2;
      }
    } else {
      if (wid_present_) WritePadding(wid_);
      return;
    }
    if (wid_present_ && wid_ > width && !minus_) WritePadding(wid_ - width);
    if (sharp_) {
      out_.push_back('0');
      out_.push_back(digits[16]);
    }
    for (int64_t k = 0; k < length; ++k) {
      if (space_ && k > 0) {
        out_.push_back(' ');
        if (sharp_) {
          out_.push_back('0');
          out_.push_back(digits[16]);
        }
      }
      auto c = static_cast<unsigned char>(s[k]);
      out_.push_back(digits[c >> 4]);
      out_.push_back(digits[c & 15]);
    }
    if (wid_present_ && wid_ > width && minus_) WritePadding(wid_ - width);
  }

  // For signed values the magnitude is found by unsigned negation, which also works for the most
  // negative int64. Precision is a minimum digit count, and "%.0d" of 0 writes only padding.
  // Without precision, '0' with a width becomes a precision of the width minus one for a sign:
  // %05d of -42 builds "0042", then "-0042". Pad then runs with zero_ off because the zeros are
  // already digits.
  void FmtInteger(uint64_t u, int base, bool is_signed, int32_t verb, const char* digits) {
    bool negative = is_signed && static_cast<int64_t>(u) < 0;
    if (negative) u = 0 - u;
    int64_t prec = 0;
    if (prec_present_) {
      prec = prec_;
      if (prec == 0 && u == 0) {
        bool z = zero_;
        zero_ = false;
        WritePadding(wid_);
        zero_ = z;
        return;
      }
    } else if (zero_ && wid_present_) {
      prec = wid_;
      if (negative || plus_ || space_) --prec;
    }
    // Written backwards from the end of a buffer that holds any 64-bit number with its
    // prefix and sign; a longer precision takes a string.
    char small[80];
    std::string large;
    char* end = small + sizeof small;
    // More than 64 digits overflow the fixed buffer; prec + 8 bytes leaves room for a prefix and a
    // sign.
    if (prec > 64) {
      large.assign(static_cast<size_t>(prec) + 8, '\0');
      end = large.data() + large.size();
    }
    char* p = end;
    do {
      *--p = digits[u % base];
      u /= base;
    } while (u != 0);
    while (end - p < prec) *--p = '0';
    if (sharp_) {
      if (base == 2) {
        *--p = 'b';
        *--p = '0';
      } else if (base == 8) {
        // Octal '#' adds a leading 0 only when the digits do not already start with one.
        if (*p != '0') *--p = '0';
      } else if (base == 16) {
        *--p = digits[16];
        *--p = '0';
      }
    }
    if (verb == 'O') {
      *--p = 'o';
      *--p = '0';
    }
    if (negative) *--p = '-';
    else if (plus_) *--p = '+';
    else if (space_) *--p = ' ';
    bool z = zero_;
    zero_ = false;
    Pad(std::string_view(p, static_cast<size_t>(end - p)));
    zero_ = z;
  }

  // A given precision overrides the verb's default (-1 for shortest, 6 for f e E F). The text is
  // forced to start with a sign character, so num[1] is its first symbol. The ' ' flag replaces
  // '+' unless '+' was asked for.
  void FmtFloat(double v, char verb, int prec) {
    if (prec_present_) prec = static_cast<int>(prec_);
    std::string num = FormatFloat(v, verb == 'F' ? 'f' : verb, prec);
    if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
    if (space_ && num[0] == '+' && !plus_) num[0] = ' ';
    // Infinities and NaN never get zero padding, and NaN shows no sign unless '+' or ' ' requested
    // one.
    if (num[1] == 'I' || num[1] == 'N') {
      bool z = zero_;
      zero_ = false;
      if (num[1] == 'N' && !space_ && !plus_) num.erase(0, 1);
      Pad(num);
      zero_ = z;
      return;
    }
    if (sharp_ && verb != 'b') KeepPoint(num, verb, prec);
    // With zero padding the sign goes before the zeros, as in "-0003.5" for %07.1f of -3.5.
    // Without the '+' flag, the '+' added above is dropped.
    if (plus_ || num[0] != '+') {
      if (zero_ && wid_present_ && wid_ > static_cast<int64_t>(num.size())) {
        out_.push_back(num[0]);
        WritePadding(wid_ - static_cast<int64_t>(num.size()));
        out_.append(num, 1);
        return;
      }
      Pad(num);
      return;
    }
    Pad(std::string_view(num).substr(1));
  }

  // The '#' flag: always a decimal point, and for %g %G %x the trailing zeros up to the
  // precision (6 when none is given). `num` starts with its sign.
  static void KeepPoint(std::string& num, char verb, int prec) {
    // digits counts the significant digits still missing: each digit from the first nonzero one on
    // uses one up. The exponent (p, or e except for hex) is set aside and appended last. A lone
    // "0" counts as one digit. Example: "+1" for %#g with no precision becomes "+1." plus five
    // zeros, "+1.00000".
    int digits = 0;
    if (verb == 'g' || verb == 'G' || verb == 'x') digits = prec == -1 ? 6 : prec;
    std::string tail;
    bool has_point = false, saw_nonzero = false;
    for (size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        has_point = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
      } else {
        if (c != '0') saw_nonzero = true;
        if (saw_nonzero) --digits;
      }
    }
    if (!has_point) {
      if (num.size() == 2 && num[1] == '0') --digits;
      num.push_back('.');
    }
    if (digits > 0) num.append(static_cast<size_t>(digits), '0');
    num += tail;
  }

  // Writes %!verb(form=value) for a verb the type does not accept; form is the value's string
  // form, or empty when it cannot be made.
  void BadVerb(int32_t verb, const Value& v) {
    out_ += "%!";
    AppendRune(out_, verb);
    out_.push_back('(');
    auto s = StringForm(v);
    out_ += s ? *s : "";
    out_.push_back('=');
    PrintArg(v, 'v');
    out_.push_back(')');
  }

  // 'T' and 'v' take any type; other verbs are chosen per type. A failed string conversion writes
  // nothing and is kept in failed_, which makes FormatValues fail.
  void PrintArg(const Value& v, int32_t verb) {
    if (verb == 'T') {
      FmtS(TypeName(v));
      return;
    }
    if (verb == 'v') {
      auto s = StringForm(v);
      if (!s) {
        failed_ = s.error();
        return;
      }
      FmtS(*s);
      return;
    }
    switch (v.type()) {
      case Type::kBool:
        if (verb == 't') {
          Pad(v.AsBool() ? "true" : "false");
        } else {
          BadVerb(verb, v);
        }
        return;
      case Type::kFloat:
        switch (verb) {
          case 'b': case 'g': case 'G': case 'x': case 'X':
            FmtFloat(v.AsFloat(), static_cast<char>(verb), -1);
            return;
          case 'f': case 'e': case 'E': case 'F':
            FmtFloat(v.AsFloat(), static_cast<char>(verb), 6);
            return;
          default:
            BadVerb(verb, v);
            return;
        }
      case Type::kInt: {
        auto u = static_cast<uint64_t>(v.AsInt());
        switch (verb) {
          case 'd': FmtInteger(u, 10, true, verb, kLower); return;
          case 'b': FmtInteger(u, 2, true, verb, kLower); return;
          case 'o': case 'O': FmtInteger(u, 8, true, verb, kLower); return;
          case 'x': FmtInteger(u, 16, true, verb, kLower); return;
          case 'X': FmtInteger(u, 16, true, verb, kUpper); return;
          case 'c': {
            std::string s;
            // Values beyond kMaxRune, including negative ints seen as unsigned, become kRuneError.
            AppendRune(s, u > static_cast<uint64_t>(kMaxRune) ? kRuneError : static_cast<int32_t>(u));
            Pad(s);
            return;
          }
          case 'q': {
            if (u > static_cast<uint64_t>(kMaxRune)) {
              BadVerb(verb, v);
              return;
            }
            std::string s;
            AppendRune(s, static_cast<int32_t>(u));
            // The double-quoted result gets single quotes at both ends. A double quote and a
            // single quote need their own forms, since the escaping differs between the two quote
            // kinds.
            std::string q = Quote(s, plus_);
            q.front() = '\'';
            q.back() = '\'';
            if (s == "\"") q = "'\"'";
            else if (s == "'") q = "'\\''";
            Pad(q);
            return;
          }
          case 'U': {
            // At least four hex digits; with '#', a printable rune follows in quotes, as in U+0041
            // 'A'.
            std::string s = fmt::format("U+{:04X}", u);
            if (sharp_ && u <= static_cast<uint64_t>(kMaxRune) && IsPrintable(static_cast<int32_t>(u))) {
              s += " '";
              AppendRune(s, static_cast<int32_t>(u));
              s += "'";
            }
            Pad(s);
            return;
          }
          default: BadVerb(verb, v); return;
        }
      }
      case Type::kString:
      case Type::kBytes: {
        std::string_view s = v.Is(Type::kString) ? StringOf(v) : std::string_view(v.As<BytesObj>()->b);
        switch (verb) {
          case 's': FmtS(s); return;
          case 'x': FmtSbx(s, kLower); return;
          case 'X': FmtSbx(s, kUpper); return;
          case 'q': FmtQ(s); return;
          // %d on bytes lists each byte in decimal, each padded to the width, as in [104 105].
          case 'd':
            if (v.Is(Type::kBytes)) {
              out_.push_back('[');
              for (size_t k = 0; k < s.size(); ++k) {
                if (k > 0) out_.push_back(' ');
                FmtInteger(static_cast<unsigned char>(s[k]), 10, false, verb, kLower);
              }
              out_.push_back(']');
              return;
            }
            BadVerb(verb, v);
            return;
          default: BadVerb(verb, v); return;
        }
      }
      default: {
        auto s = StringForm(v);
        if (!s) {
          failed_ = s.error();
          return;
        }
        switch (verb) {
          case 's': FmtS(*s); return;
          case 'x': FmtSbx(*s, kLower); return;
          case 'X': FmtSbx(*s, kUpper); return;
          case 'q': FmtQ(*s); return;
          default: BadVerb(verb, v); return;
        }
      }
    }
  }

 public:
  // Set when a string conversion fails; FormatValues checks it after Run.
  std::optional<base::Error> failed_;

 private:
  std::span<const Value> args_;
  std::string out_;
  bool sharp_ = false, zero_ = false, plus_ = false, minus_ = false, space_ = false;
  bool wid_present_ = false, prec_present_ = false;
  int64_t wid_ = 0, prec_ = 0;
  // Cleared by a bad [n] or by a width or precision after [n]; the verb then prints BADINDEX.
  bool good_arg_ = true;
  bool reordered_ = false;
};

}  // namespace

// A conversion failure is reported before the size check; the size limit applies to the finished
// output.
base::Result<std::string> FormatValues(std::string_view format, std::span<const Value> args) {
  Printer p(args);
  p.Run(format);
  if (p.failed_) return base::Fail(*p.failed_);
  if (p.out().size() > kMaxStringSize) return base::Fail(ErrStringLimit);
  return std::move(p.out());
}

}  // namespace tengo
