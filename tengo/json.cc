#include "tengo/json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/base64.h"
#include "tengo/errors.h"
#include "tengo/go_text.h"
#include "tengo/objects.h"
#include "tengo/time_value.h"
#include "tengo/unicode.h"
#include "tengo/value_ops.h"

namespace tengo::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";
// Go's scanner refuses deeper nesting.
constexpr int kMaxNesting = 10000;

// ---- encoding ----

// Bytes that a JSON string cannot hold as they are: controls, '"', '\\' and the bytes of
// UTF-8 sequences (checked for validity).
struct EscapeTable {
  bool special[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) special[c] = true;
    for (int c = 0x80; c < 0x100; ++c) special[c] = true;
    special[static_cast<unsigned char>('"')] = true;
    special[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr EscapeTable kEscape;

void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!kEscape.special[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      DecodedRune r = DecodeRune(s, i);
      if (!(r.rune == kRuneError && r.size == 1)) {
        i += r.size;
        continue;
      }
    }
    out.append(s.substr(start, i - start));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out += "\\ufffd";  // a byte that is not UTF-8
        }
    }
    start = ++i;
  }
  out.append(s.substr(start));
  out.push_back('"');
}

base::Status AppendFloat(std::string& out, double f) {
  if (std::isnan(f) || std::isinf(f)) return base::Fail(base::Error("unsupported float value"));
  double a = std::fabs(f);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s = FormatFloat(f, 'e', -1);
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    out += s;
  } else {
    out += FloatText(f);
  }
  return {};
}

// RFC 3339 with as many fraction digits as needed.
void AppendTime(std::string& out, const TimeValue& t) {
  Civil c = CivilOf(LocalSeconds(t));
  fmt::format_to(std::back_inserter(out), "\"{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                 c.hour, c.minute, c.second);
  if (t.nsec != 0) {
    std::string frac = fmt::format("{:09}", t.nsec);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.' + frac;
  }
  if (t.offset == 0) {
    out += "Z\"";
  } else {
    int off = std::abs(t.offset) / 60;
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}\"", t.offset < 0 ? '-' : '+', off / 60, off % 60);
  }
}

base::Status EncodeValue(const Value& v, std::string& out, int depth) {
  if (depth > kMaxDepth) return base::Fail(ErrStackOverflow);
  switch (v.type()) {
    case Type::kUndefined: out += "null"; return {};
    case Type::kBool: out += v.AsBool() ? "true" : "false"; return {};
    case Type::kInt:
    case Type::kChar: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.AsInt());
      out.append(buf, r.ptr);
      return {};
    }
    case Type::kFloat: return AppendFloat(out, v.AsFloat());
    case Type::kString: AppendString(out, StringOf(v)); return {};
    case Type::kBytes:
      out.push_back('"');
      out += base::Base64Encode(v.As<BytesObj>()->b);
      out.push_back('"');
      return {};
    case Type::kTime: AppendTime(out, v.As<TimeObj>()->t); return {};
    case Type::kArray:
    case Type::kImmutableArray: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.As<ArrayObj>()->items) {
        if (!first) out.push_back(',');
        first = false;
        if (auto st = EncodeValue(e, out, depth + 1); !st) return st;
      }
      out.push_back(']');
      return {};
    }
    case Type::kMap:
    case Type::kImmutableMap: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.As<MapObj>()->items.entries()) {
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, k);
        out.push_back(':');
        if (auto st = EncodeValue(e, out, depth + 1); !st) return st;
      }
      out.push_back('}');
      return {};
    }
    default: return {};  // functions, errors, host objects: nothing at all
  }
}

// ---- decoding ----

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Go's quoteChar: the byte as a rune in single quotes, Go-escaped.
std::string QuoteChar(int c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string utf8;
  AppendRune(utf8, c);
  std::string q = Quote(utf8);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A parser over the text that fails where Go's scanner fails, with its texts.
// Without kBuild it only checks the text.
template <bool kBuild>
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  base::Result<Value> Document() {
    Value v;
    if (!ParseValue(v)) return base::Fail(base::Error(std::move(error_)));
    SkipSpace();
    if (pos_ < s_.size()) {
      Invalid(Peek(), "after top-level value", true);
      return base::Fail(base::Error(std::move(error_)));
    }
    return v;
  }

 private:
  int Peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }

  // The failure at byte `c` (-1: the end of the text). At the end, Go feeds a space to its
  // scanner: where a space is allowed the text is merely cut short.
  bool Invalid(int c, std::string_view context, bool space_ok) {
    if (c < 0) {
      error_ = space_ok ? "unexpected end of JSON input" : fmt::format("invalid character ' ' {}", context);
    } else {
      error_ = fmt::format("invalid character {} {}", QuoteChar(c), context);
    }
    return false;
  }

  // A value that is not an array or object, at pos_ (after space).
  bool ParseScalar(Value& out) {
    int c = Peek();
    switch (c) {
      case '"': {
        std::string str;
        if (!ParseString(kBuild ? &str : nullptr)) return false;
        if constexpr (kBuild) out = NewString(std::move(str));
        return true;
      }
      case 't': return Literal("true", out, Value::Bool(true));
      case 'f': return Literal("false", out, Value::Bool(false));
      case 'n': return Literal("null", out, Value());
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber(out);
        return Invalid(c, "looking for beginning of value", true);
    }
  }

  // An object key and its colon.
  bool ParseKey(std::string& key) {
    SkipSpace();
    if (Peek() != '"') return Invalid(Peek(), "looking for beginning of object key string", true);
    if (!ParseString(kBuild ? &key : nullptr)) return false;
    SkipSpace();
    if (Peek() != ':') return Invalid(Peek(), "after object key", true);
    ++pos_;
    return true;
  }

  // Arrays and objects are kept on an explicit stack, so nesting costs no native stack.
  struct Open {
    bool object;
    std::vector<Value> items;
    ValueMap map;
    std::string key;
  };

  bool ParseValue(Value& out) {
    std::vector<Open> open;
    Value v;
    for (;;) {
      SkipSpace();
      int c = Peek();
      bool have = false;
      if (c == '[' || c == '{') {
        if (open.size() >= kMaxNesting) return Invalid(c, "exceeded max depth", true);
        ++pos_;
        bool object = c == '{';
        open.push_back(Open{object, {}, {}, {}});
        SkipSpace();
        if (Peek() == (object ? '}' : ']')) {
          ++pos_;
          if constexpr (kBuild) v = Close(open.back());
          open.pop_back();
          have = true;
        } else if (object && !ParseKey(open.back().key)) {
          return false;
        }
      } else {
        if (!ParseScalar(v)) return false;
        have = true;
      }
      // A complete value goes into the innermost open container, which may close in turn.
      while (have) {
        if (open.empty()) {
          out = std::move(v);
          return true;
        }
        Open& top = open.back();
        if constexpr (kBuild) {
          if (top.object) {
            top.map.Set(top.key, std::move(v));
          } else {
            top.items.push_back(std::move(v));
          }
        }
        SkipSpace();
        int d = Peek();
        ++pos_;
        if (d == ',') {
          if (top.object && !ParseKey(top.key)) return false;
          have = false;
        } else if (d == (top.object ? '}' : ']')) {
          if constexpr (kBuild) v = Close(top);
          open.pop_back();
        } else {
          return Invalid(d, top.object ? "after object key:value pair" : "after array element", true);
        }
      }
    }
  }

  static Value Close(Open& o) {
    if (o.object) return New<MapObj>(std::move(o.map));
    return New<ArrayObj>(std::move(o.items));
  }

  bool Literal(std::string_view word, Value& out, Value v) {
    for (size_t i = 1; i < word.size(); ++i) {
      int c = pos_ + i < s_.size() ? static_cast<unsigned char>(s_[pos_ + i]) : -1;
      if (c != word[i]) {
        pos_ += i;
        return Invalid(c, fmt::format("in literal {} (expecting {})", word, QuoteChar(word[i])), false);
      }
    }
    pos_ += word.size();
    if constexpr (kBuild) out = std::move(v);
    return true;
  }

  static bool IsDigit(int c) { return c >= '0' && c <= '9'; }

  bool ParseNumber(Value& out) {
    size_t start = pos_;
    bool integral = true;
    if (Peek() == '-') {
      ++pos_;
      if (!IsDigit(Peek())) return Invalid(Peek(), "in numeric literal", false);
    }
    if (Peek() == '0') {
      ++pos_;
    } else {
      while (IsDigit(Peek())) ++pos_;
    }
    if (Peek() == '.') {
      integral = false;
      ++pos_;
      if (!IsDigit(Peek())) return Invalid(Peek(), "after decimal point in numeric literal", false);
      while (IsDigit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      integral = false;
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!IsDigit(Peek())) return Invalid(Peek(), "in exponent of numeric literal", false);
      while (IsDigit(Peek())) ++pos_;
    }
    if constexpr (kBuild) {
      std::string_view text = s_.substr(start, pos_ - start);
      if (integral) {
        int64_t i = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), i);
        if (r.ec == std::errc::result_out_of_range) {
          i = text[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        }
        out = Value::Int(i);
      } else {
        double f = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), f);
        if (r.ec == std::errc::result_out_of_range) {
          f = std::strtod(std::string(text).c_str(), nullptr);
          if (std::isinf(f)) {
            error_ = fmt::format("strconv.ParseFloat: parsing {}: value out of range", Quote(text));
            return false;
          }
        }
        out = Value::Float(f);
      }
    }
    return true;
  }

  // The string at pos_ (a '"'); its unescaped text goes to `out` when given.
  bool ParseString(std::string* out) {
    ++pos_;
    size_t start = pos_;
    // Fast path: no escapes, ASCII only.
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        if (out) out->assign(s_.substr(start, pos_ - start));
        ++pos_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (out) out->assign(s_.substr(start, pos_ - start));
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Invalid(c, "in string literal", true);
      if (c >= 0x80) {
        DecodedRune r = DecodeRune(s_, pos_);
        if (out) {
          if (r.rune == kRuneError && r.size == 1) {
            AppendRune(*out, kRuneError);
          } else {
            out->append(s_.substr(pos_, r.size));
          }
        }
        pos_ += r.size;
        continue;
      }
      if (c != '\\') {
        if (out) out->push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      ++pos_;
      int e = Peek();
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: return Invalid(e, "in string escape code", false);
      }
      ++pos_;
      if (plain != 0) {
        if (out) out->push_back(plain);
        continue;
      }
      int32_t r = 0;
      if (!Hex4(r)) return false;
      if (r >= 0xD800 && r < 0xDC00) {
        // A high surrogate pairs with a following \u low surrogate; alone it is U+FFFD.
        if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
          size_t save = pos_;
          pos_ += 2;
          int32_t lo = 0;
          if (!Hex4(lo)) return false;
          if (lo >= 0xDC00 && lo < 0xE000) {
            r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
          } else {
            r = kRuneError;
            pos_ = save;
          }
        } else {
          r = kRuneError;
        }
      } else if (r >= 0xDC00 && r < 0xE000) {
        r = kRuneError;
      }
      if (out) AppendRune(*out, r);
    }
    return Invalid(-1, "in string literal", true);
  }

  bool Hex4(int32_t& r) {
    for (int i = 0; i < 4; ++i) {
      int h = HexValue(Peek());
      if (h < 0) return Invalid(Peek(), "in \\u hexadecimal character escape", false);
      r = r * 16 + h;
      ++pos_;
    }
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

void Newline(std::string& out, std::string_view prefix, std::string_view indent, int depth) {
  out.push_back('\n');
  out += prefix;
  for (int i = 0; i < depth; ++i) out += indent;
}

}  // namespace

base::Status Encode(const Value& v, std::string& out) { return EncodeValue(v, out, 0); }

base::Result<Value> Decode(std::string_view s) { return Parser<true>(s).Document(); }

base::Result<std::string> Indent(std::string_view s, std::string_view prefix, std::string_view indent) {
  if (auto valid = Parser<false>(s).Document(); !valid) return base::Fail(valid.error());
  std::string out;
  bool need_indent = false;
  int depth = 0;
  size_t i = 0;
  while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
  // The top-level value ends where its last token does; what follows (space) is kept.
  size_t end = s.size();
  while (end > i && IsSpace(static_cast<unsigned char>(s[end - 1]))) --end;
  for (; i < end; ++i) {
    char c = s[i];
    if (IsSpace(static_cast<unsigned char>(c))) continue;
    if (need_indent && c != ']' && c != '}') {
      need_indent = false;
      Newline(out, prefix, indent, ++depth);
    }
    switch (c) {
      case '"': {
        size_t j = i + 1;
        while (s[j] != '"') j += s[j] == '\\' ? 2 : 1;
        out.append(s.substr(i, j + 1 - i));
        i = j;
        break;
      }
      case '{':
      case '[':
        need_indent = true;
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        Newline(out, prefix, indent, depth);
        break;
      case ':': out += ": "; break;
      case '}':
      case ']':
        if (need_indent) {
          need_indent = false;
        } else {
          Newline(out, prefix, indent, --depth);
        }
        out.push_back(c);
        break;
      default: out.push_back(c);
    }
  }
  out.append(s.substr(end));
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else if (c == 0xE2 && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] & ~1) == '\xA8') {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace tengo::json
