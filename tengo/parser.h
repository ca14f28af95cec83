#pragma once

// The parser: a source text to a syntax tree, or the first syntax error (scanner or
// parser) with its byte offset. Any input, however broken, ends in one of the two; nesting
// is bounded so that hostile input cannot exhaust the native stack.

#include <expected>
#include <string_view>
#include <vector>

#include "tengo/ast.h"
#include "tengo/scanner.h"

namespace tengo {

struct ParsedFile {
  std::vector<StmtPtr> stmts;
};

[[nodiscard]] std::expected<ParsedFile, SyntaxError> Parse(std::string_view src);

}  // namespace tengo
