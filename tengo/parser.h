#pragma once

// The parser: a source text to a syntax tree, or the first syntax error (scanner or
// parser) with its byte offset and the number of further errors. After an error the
// parser resumes at the next statement to count them, as the reference does: at most one
// per line, giving up after eleven or at a scanner error. Any input, however broken, ends
// in a tree or an error; nesting is bounded so that hostile input cannot exhaust the
// native stack.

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
