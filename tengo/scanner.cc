#include "tengo/scanner.h"

#include <fmt/format.h>

#include "tengo/unicode.h"

namespace tengo {
namespace {

bool IsLetter(int ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' ||
         (ch >= 0x80 && ch != kRuneError);
}
bool IsDecimal(int ch) { return ch >= '0' && ch <= '9'; }
int Lower(int ch) { return ('a' - 'A') | ch; }
int DigitVal(int ch) {
  if (IsDecimal(ch)) return ch - '0';
  if (Lower(ch) >= 'a' && Lower(ch) <= 'f') return Lower(ch) - 'a' + 10;
  return 16;
}


std::string DescribeChar(int ch) {
  std::string s = fmt::format("U+{:04X} '", ch);
  AppendRune(s, ch);
  s += "'";
  return s;
}

}  // namespace

Scanner::Scanner(std::string_view src) : src_(src) {
  Advance();
  if (ch_ == 0xFEFF) Advance();
}

void Scanner::Fail(int pos, std::string message) {
  if (!error_) error_ = SyntaxError{pos, std::move(message)};
}

void Scanner::Advance() {
  if (rd_offset_ >= static_cast<int>(src_.size())) {
    offset_ = static_cast<int>(src_.size());
    ch_ = -1;
    return;
  }
  offset_ = rd_offset_;
  auto b = static_cast<unsigned char>(src_[rd_offset_]);
  if (b == 0) {
    Fail(offset_, "illegal character NUL");
    ch_ = 0;
    rd_offset_ += 1;
    return;
  }
  if (b < 0x80) {
    ch_ = b;
    rd_offset_ += 1;
    return;
  }
  DecodedRune r = DecodeRune(src_, rd_offset_);
  if (r.rune == kRuneError && r.size == 1) {
    Fail(offset_, "illegal UTF-8 encoding");
  } else if (r.rune == 0xFEFF && offset_ > 0) {
    Fail(offset_, "illegal byte order mark");
  }
  ch_ = r.rune;
  rd_offset_ += r.size;
}

int Scanner::Peek() const {
  if (rd_offset_ < static_cast<int>(src_.size())) return static_cast<unsigned char>(src_[rd_offset_]);
  return -1;
}

void Scanner::SkipWhitespace() {
  while (ch_ == ' ' || ch_ == '\t' || (ch_ == '\n' && !insert_semi_) || ch_ == '\r') Advance();
}

bool Scanner::CommentEndsLine() {
  // Look ahead without consuming: comments up to the next token.
  size_t i = offset_;
  while (i < src_.size() && src_[i] == '/') {
    if (i + 1 < src_.size() && src_[i + 1] == '/') return true;
    if (i + 1 < src_.size() && src_[i + 1] == '*') {
      size_t end = src_.find("*/", i + 2);
      if (end == std::string_view::npos) return true;
      if (src_.substr(i + 2, end - i - 2).find('\n') != std::string_view::npos) return true;
      i = end + 2;
      while (i < src_.size() && (src_[i] == ' ' || src_[i] == '\t' || src_[i] == '\r')) ++i;
      if (i >= src_.size() || src_[i] == '\n') return true;
      continue;
    }
    return false;
  }
  return false;
}

void Scanner::SkipComment() {
  int start = offset_;
  Advance();  // the '/'
  if (ch_ == '/') {
    while (ch_ != '\n' && ch_ >= 0) Advance();
    return;
  }
  Advance();  // the '*'
  while (ch_ >= 0) {
    int ch = ch_;
    Advance();
    if (ch == '*' && ch_ == '/') {
      Advance();
      return;
    }
  }
  Fail(start, "comment not terminated");
}

void Scanner::Digits(int base) {
  while (ch_ == '_' || DigitVal(ch_) < base) Advance();
}

// The literal's extent only: digits of its base, '_' anywhere, a fraction and an exponent.
// Whether the text is a valid number is the parser's question ("invalid integer").
Tok Scanner::ScanNumber() {
  Tok tok = Tok::kInt;
  int base = 10;
  if (ch_ == '0') {
    switch (Lower(Peek())) {
      case 'b': base = 2; break;
      case 'o': base = 8; break;
      case 'x': base = 16; break;
      default: break;
    }
    if (base != 10) {
      Advance();
      Advance();
    }
  }
  Digits(base);
  if (ch_ == '.' && (base == 10 || base == 16)) {
    tok = Tok::kFloat;
    Advance();
    Digits(base);
  }
  if (ch_ == 'e' || ch_ == 'E' || ch_ == 'p' || ch_ == 'P') {
    tok = Tok::kFloat;
    Advance();
    if (ch_ == '-' || ch_ == '+') Advance();
    int exponent = offset_;
    Digits(10);
    if (exponent == offset_) Fail(exponent, "exponent has no digits");
  }
  return tok;
}

bool Scanner::ScanEscape(char quote) {
  int start = offset_;
  int n = 0;
  uint32_t base = 0, max = 0;
  switch (ch_) {
    case 'a': case 'b': case 'f': case 'n': case 'r': case 't': case 'v': case '\\':
      Advance();
      return true;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
      n = 3; base = 8; max = 255;
      break;
    case 'x': Advance(); n = 2; base = 16; max = 255; break;
    case 'u': Advance(); n = 4; base = 16; max = kMaxRune; break;
    case 'U': Advance(); n = 8; base = 16; max = kMaxRune; break;
    default:
      if (ch_ == quote) {
        Advance();
        return true;
      }
      Fail(start, ch_ < 0 ? "escape sequence not terminated" : "unknown escape sequence");
      return false;
  }
  uint32_t x = 0;
  for (; n > 0; --n) {
    auto d = static_cast<uint32_t>(ch_ < 0 ? 16 : DigitVal(ch_));
    if (d >= base) {
      Fail(offset_, ch_ < 0 ? std::string("escape sequence not terminated")
                            : fmt::format("illegal character {} in escape sequence", DescribeChar(ch_)));
      return false;
    }
    x = x * base + d;
    Advance();
  }
  if (x > max || (x >= 0xD800 && x < 0xE000)) {
    Fail(start, "escape sequence is invalid Unicode code point");
    return false;
  }
  return true;
}

void Scanner::ScanChar(int start) {
  bool valid = true;
  int n = 0;
  for (;;) {
    int ch = ch_;
    if (ch == '\n' || ch < 0) {
      if (valid) {
        Fail(start, "rune literal not terminated");
        valid = false;
      }
      break;
    }
    Advance();
    if (ch == '\'') break;
    ++n;
    if (ch == '\\' && !ScanEscape('\'')) valid = false;
  }
  if (valid && n != 1) Fail(start, "illegal rune literal");
}

void Scanner::ScanString(int start) {
  for (;;) {
    int ch = ch_;
    if (ch == '\n' || ch < 0) {
      Fail(start, "string literal not terminated");
      return;
    }
    Advance();
    if (ch == '"') return;
    if (ch == '\\') ScanEscape('"');
  }
}

void Scanner::ScanRawString(int start, std::string* lit) {
  for (;;) {
    int ch = ch_;
    if (ch < 0) {
      Fail(start, "raw string literal not terminated");
      break;
    }
    Advance();
    if (ch == '`') break;
  }
  std::string_view raw = src_.substr(start, offset_ - start);
  lit->clear();
  for (char c : raw) {
    if (c != '\r') lit->push_back(c);
  }
}

Token Scanner::Next() {
  for (;;) {
    if (error_) return Token{Tok::kIllegal, "", error_->pos};
    SkipWhitespace();
    Token t;
    t.pos = offset_;
    bool insert = false;
    int ch = ch_;
    if (IsLetter(ch)) {
      while (IsLetter(ch_) || IsDecimal(ch_)) Advance();
      t.lit = std::string(src_.substr(t.pos, offset_ - t.pos));
      t.tok = t.lit.size() > 1 ? LookupKeyword(t.lit) : Tok::kIdent;
      switch (t.tok) {
        case Tok::kIdent: case Tok::kBreak: case Tok::kContinue: case Tok::kReturn:
        case Tok::kExport: case Tok::kTrue: case Tok::kFalse: case Tok::kUndefined:
          insert = true;
          break;
        default:
          break;
      }
    } else if (IsDecimal(ch) || (ch == '.' && IsDecimal(Peek()))) {
      t.tok = ScanNumber();
      t.lit = std::string(src_.substr(t.pos, offset_ - t.pos));
      insert = true;
    } else {
      Advance();
      auto pick = [&](Tok plain, int c2, Tok with2) {
        if (ch_ == c2) {
          Advance();
          return with2;
        }
        return plain;
      };
      switch (ch) {
        case -1:
          if (insert_semi_) {
            insert_semi_ = false;
            return Token{Tok::kSemicolon, "\n", t.pos};
          }
          t.tok = Tok::kEOF;
          break;
        case '\n':
          insert_semi_ = false;
          return Token{Tok::kSemicolon, "\n", t.pos};
        case '"':
          insert = true;
          t.tok = Tok::kString;
          ScanString(t.pos);
          t.lit = std::string(src_.substr(t.pos, offset_ - t.pos));
          break;
        case '\'':
          insert = true;
          t.tok = Tok::kChar;
          ScanChar(t.pos);
          t.lit = std::string(src_.substr(t.pos, offset_ - t.pos));
          break;
        case '`':
          insert = true;
          t.tok = Tok::kString;
          ScanRawString(t.pos, &t.lit);
          break;
        case ':': t.tok = pick(Tok::kColon, '=', Tok::kDefine); break;
        case '.':
          if (ch_ == '.' && Peek() == '.') {
            Advance();
            Advance();
            t.tok = Tok::kEllipsis;
          } else {
            t.tok = Tok::kPeriod;
          }
          break;
        case ',': t.tok = Tok::kComma; break;
        case '?': t.tok = Tok::kQuestion; break;
        case ';': t.tok = Tok::kSemicolon; t.lit.assign(1, ';'); break;
        case '(': t.tok = Tok::kLParen; break;
        case ')': t.tok = Tok::kRParen; insert = true; break;
        case '[': t.tok = Tok::kLBrack; break;
        case ']': t.tok = Tok::kRBrack; insert = true; break;
        case '{': t.tok = Tok::kLBrace; break;
        case '}': t.tok = Tok::kRBrace; insert = true; break;
        case '+':
          t.tok = pick(Tok::kAdd, '=', Tok::kAddAssign);
          if (t.tok == Tok::kAdd && ch_ == '+') {
            Advance();
            t.tok = Tok::kInc;
            insert = true;
          }
          break;
        case '-':
          t.tok = pick(Tok::kSub, '=', Tok::kSubAssign);
          if (t.tok == Tok::kSub && ch_ == '-') {
            Advance();
            t.tok = Tok::kDec;
            insert = true;
          }
          break;
        case '*': t.tok = pick(Tok::kMul, '=', Tok::kMulAssign); break;
        case '/':
          if (ch_ == '/' || ch_ == '*') {
            // Step back onto the '/' so the comment can be skipped or looked at whole.
            offset_ = t.pos;
            rd_offset_ = t.pos + 1;
            ch_ = '/';
            if (insert_semi_ && CommentEndsLine()) {
              insert_semi_ = false;
              return Token{Tok::kSemicolon, "\n", t.pos};
            }
            SkipComment();
            continue;
          }
          t.tok = pick(Tok::kQuo, '=', Tok::kQuoAssign);
          break;
        case '%': t.tok = pick(Tok::kRem, '=', Tok::kRemAssign); break;
        case '^': t.tok = pick(Tok::kXor, '=', Tok::kXorAssign); break;
        case '<':
          if (ch_ == '<') {
            Advance();
            t.tok = pick(Tok::kShl, '=', Tok::kShlAssign);
          } else {
            t.tok = pick(Tok::kLess, '=', Tok::kLessEq);
          }
          break;
        case '>':
          if (ch_ == '>') {
            Advance();
            t.tok = pick(Tok::kShr, '=', Tok::kShrAssign);
          } else {
            t.tok = pick(Tok::kGreater, '=', Tok::kGreaterEq);
          }
          break;
        case '=': t.tok = pick(Tok::kAssign, '=', Tok::kEqual); break;
        case '!': t.tok = pick(Tok::kNot, '=', Tok::kNotEqual); break;
        case '&':
          if (ch_ == '^') {
            Advance();
            t.tok = pick(Tok::kAndNot, '=', Tok::kAndNotAssign);
          } else if (ch_ == '&') {
            Advance();
            t.tok = Tok::kLAnd;
          } else {
            t.tok = pick(Tok::kAnd, '=', Tok::kAndAssign);
          }
          break;
        case '|':
          if (ch_ == '|') {
            Advance();
            t.tok = Tok::kLOr;
          } else {
            t.tok = pick(Tok::kOr, '=', Tok::kOrAssign);
          }
          break;
        default:
          if (ch != 0xFEFF && ch != 0 && !(ch == kRuneError && error_)) {
            illegal_.push_back(SyntaxError{t.pos, fmt::format("illegal character {}", DescribeChar(ch))});
          }
          t.tok = Tok::kIllegal;
          insert = insert_semi_;
          break;
      }
    }
    insert_semi_ = insert;
    if (error_) return Token{Tok::kIllegal, "", error_->pos};
    return t;
  }
}

}  // namespace tengo
