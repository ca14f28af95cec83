#pragma once

// The tokens of the script language: kinds, their printed names (as parse errors show
// them) and the precedence of the binary operators.

#include <cstdint>
#include <string_view>

namespace tengo {

enum class Tok : uint8_t {
  kIllegal,
  kEOF,
  kComment,
  // literals
  kIdent,
  kInt,
  kFloat,
  kChar,
  kString,
  // operators
  kAdd,     // +
  kSub,     // -
  kMul,     // *
  kQuo,     // /
  kRem,     // %
  kAnd,     // &
  kOr,      // |
  kXor,     // ^
  kShl,     // <<
  kShr,     // >>
  kAndNot,  // &^
  kAddAssign,
  kSubAssign,
  kMulAssign,
  kQuoAssign,
  kRemAssign,
  kAndAssign,
  kOrAssign,
  kXorAssign,
  kShlAssign,
  kShrAssign,
  kAndNotAssign,
  kLAnd,  // &&
  kLOr,   // ||
  kInc,   // ++
  kDec,   // --
  kEqual,
  kLess,
  kGreater,
  kAssign,  // =
  kNot,     // !
  kNotEqual,
  kLessEq,
  kGreaterEq,
  kDefine,    // :=
  kEllipsis,  // ...
  kLParen,
  kLBrack,
  kLBrace,
  kComma,
  kPeriod,
  kRParen,
  kRBrack,
  kRBrace,
  kSemicolon,
  kColon,
  kQuestion,
  // keywords
  kBreak,
  kContinue,
  kElse,
  kFor,
  kFunc,
  kError,
  kImmutable,
  kIf,
  kReturn,
  kExport,
  kTrue,
  kFalse,
  kIn,
  kUndefined,
  kImport,
};

// The token's text as parse errors print it ("EOF", "IDENT", "+", "func", ...).
[[nodiscard]] std::string_view TokName(Tok t);

// The keyword spelled `s`, or kIdent.
[[nodiscard]] Tok LookupKeyword(std::string_view s);

// Binary operator precedence, 0 for tokens that are not binary operators.
[[nodiscard]] int Precedence(Tok t);

[[nodiscard]] inline bool IsLiteral(Tok t) { return t >= Tok::kIdent && t <= Tok::kString; }

// For a compound assignment token (+=), the binary operator (+).
[[nodiscard]] Tok CompoundOperator(Tok t);

}  // namespace tengo
