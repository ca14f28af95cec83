#pragma once

// The builtin functions (len, copy, append, format, ...), in the order of their
// builtin indexes.

#include <span>

#include "tengo/bytecode.h"

namespace tengo {

struct BuiltinDef {
  const char* name;
  BuiltinFn fn;
};

[[nodiscard]] std::span<const BuiltinDef> BuiltinTable();

}  // namespace tengo
