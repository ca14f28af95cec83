#include "tengo/token.h"

#include <array>

namespace tengo {
namespace {

constexpr std::array<std::string_view, static_cast<size_t>(Tok::kImport) + 1> kNames = {
    "ILLEGAL", "EOF", "COMMENT", "IDENT", "INT", "FLOAT", "CHAR", "STRING",
    "+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", "&^",
    "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "&^=",
    "&&", "||", "++", "--", "==", "<", ">", "=", "!", "!=", "<=", ">=", ":=", "...",
    "(", "[", "{", ",", ".", ")", "]", "}", ";", ":", "?",
    "break", "continue", "else", "for", "func", "error", "immutable", "if", "return",
    "export", "true", "false", "in", "undefined", "import",
};

}  // namespace

std::string_view TokName(Tok t) { return kNames[static_cast<size_t>(t)]; }

Tok LookupKeyword(std::string_view s) {
  for (auto t = static_cast<size_t>(Tok::kBreak); t <= static_cast<size_t>(Tok::kImport); ++t) {
    if (kNames[t] == s) return static_cast<Tok>(t);
  }
  return Tok::kIdent;
}

int Precedence(Tok t) {
  switch (t) {
    case Tok::kLOr:
      return 1;
    case Tok::kLAnd:
      return 2;
    case Tok::kEqual:
    case Tok::kNotEqual:
    case Tok::kLess:
    case Tok::kLessEq:
    case Tok::kGreater:
    case Tok::kGreaterEq:
      return 3;
    case Tok::kAdd:
    case Tok::kSub:
    case Tok::kOr:
    case Tok::kXor:
      return 4;
    case Tok::kMul:
    case Tok::kQuo:
    case Tok::kRem:
    case Tok::kShl:
    case Tok::kShr:
    case Tok::kAnd:
    case Tok::kAndNot:
      return 5;
    default:
      return 0;
  }
}

Tok CompoundOperator(Tok t) {
  switch (t) {
    case Tok::kAddAssign: return Tok::kAdd;
    case Tok::kSubAssign: return Tok::kSub;
    case Tok::kMulAssign: return Tok::kMul;
    case Tok::kQuoAssign: return Tok::kQuo;
    case Tok::kRemAssign: return Tok::kRem;
    case Tok::kAndAssign: return Tok::kAnd;
    case Tok::kOrAssign: return Tok::kOr;
    case Tok::kXorAssign: return Tok::kXor;
    case Tok::kShlAssign: return Tok::kShl;
    case Tok::kShrAssign: return Tok::kShr;
    case Tok::kAndNotAssign: return Tok::kAndNot;
    default: return Tok::kIllegal;
  }
}

}  // namespace tengo
