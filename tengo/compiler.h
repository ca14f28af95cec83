#pragma once

// Source text to a Program: parsing, scopes, and code generation. Errors come back as
// the framed texts scripts' hosts see ("Parse Error: ...\n\tat NAME:LINE:COL",
// "Compile Error: ..."). Compilation keeps no state between calls and is safe to run on
// several threads at once for different inputs.

#include <string>
#include <vector>

#include "base/error.h"
#include "tengo/bytecode.h"
#include "tengo/modules.h"

namespace tengo {

struct CompileOptions {
  const ModuleMap* modules = nullptr;  // may be null: no modules
  // Names that are not in `modules` are read as files (relative to import_dir, ".tengo"
  // appended when missing).
  bool file_imports = false;
  std::string import_dir = ".";
  // Globals the host defines before compiling, given global indexes 0..n-1 in this order.
  std::vector<std::string> globals;
};

[[nodiscard]] base::Result<Program> Compile(const std::string& source_name, std::string text,
                                            const CompileOptions& options);

}  // namespace tengo
