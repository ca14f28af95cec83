#pragma once

// The syntax tree the parser builds and the compiler reads. Every node owns its children.
// `pos` is the byte offset where the node starts (for a binary expression: its left
// operand), which is what compile errors and most runtime positions report.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tengo/token.h"

namespace tengo {

struct Stmt;

enum class ExprKind : uint8_t {
  kIdent,
  kInt,
  kFloat,
  kChar,
  kString,
  kBool,
  kUndefined,
  kBinary,     // a op b (op also && ||)
  kUnary,      // op a
  kParen,      // (a)
  kCond,       // a ? b : c
  kSelector,   // a.str (b holds the key as a string literal)
  kIndex,      // a[b]
  kSlice,      // a[b:c], b and c optional
  kCall,       // a(list...), spread when `flag`
  kArray,      // [list]
  kMap,        // {keys[i]: list[i]}
  kFunc,       // func(params) body; variadic when `flag`
  kError,      // error(a)
  kImmutable,  // immutable(a)
  kImport,     // import("str")
};

struct Expr {
  ExprKind kind;
  int pos = 0;
  int end = 0;  // offset just past the node (for the closing brace of functions)
  Tok op = Tok::kIllegal;
  std::string str;  // identifier name, string value, module name
  int64_t ival = 0;
  double fval = 0;
  bool flag = false;
  std::unique_ptr<Expr> a, b, c;
  std::vector<std::unique_ptr<Expr>> list;
  std::vector<std::string> keys;     // map literal keys
  std::vector<std::string> params;   // function parameters
  std::vector<int> param_pos;
  std::unique_ptr<Stmt> body;        // function body (a block)
};

enum class StmtKind : uint8_t {
  kExpr,     // x
  kAssign,   // lhs op rhs, op one of = := += ...
  kIncDec,   // lhs++ / lhs--
  kBlock,    // { list }
  kIf,       // if init; cond { then } else els
  kFor,      // for init; cond; post { body }
  kForIn,    // for key, value in iterable { body }
  kReturn,   // return [x]
  kExport,   // export x
  kBreak,
  kContinue,
  kEmpty,
};

struct Stmt {
  StmtKind kind;
  int pos = 0;
  Tok op = Tok::kIllegal;
  std::vector<std::unique_ptr<Expr>> lhs, rhs;
  std::unique_ptr<Expr> x;  // expression, condition, return value, iterable
  std::unique_ptr<Stmt> init, post, then, els;  // then: body of if/for/for-in
  std::vector<std::unique_ptr<Stmt>> list;
  std::string key, value;  // for-in variable names
  int key_pos = 0, value_pos = 0;
};

using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

}  // namespace tengo
