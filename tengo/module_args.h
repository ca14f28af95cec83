#pragma once

// Argument checks in the Result style, for module functions that return at the first bad
// argument; they read through ArgReader, so both styles give the same error answers.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tengo/objects.h"
#include "tengo/stdlib_support.h"
#include "tengo/value.h"

namespace tengo {

// Adds a host function; `nameless` ones have the type name "user-function:".
void AddFunction(ModuleAttrs& attrs, const char* name, HostFunction fn, bool nameless = false);

// ErrWrongNumArguments unless min <= args.size() <= max.
[[nodiscard]] base::Status WantArgs(std::span<const Value> args, size_t min, size_t max);
[[nodiscard]] inline base::Status WantArgs(std::span<const Value> args, size_t n) {
  return WantArgs(args, n, n);
}

// The argument converted as LANGUAGE.md 9.1 says ("string(compatible)", ...).
[[nodiscard]] base::Result<std::string> StringArg(std::span<const Value> args, size_t i);
// The first `n` arguments, each string(compatible).
[[nodiscard]] base::Result<std::vector<std::string>> StringArgs(std::span<const Value> args, size_t n);
[[nodiscard]] base::Result<int64_t> IntArg(std::span<const Value> args, size_t i);
[[nodiscard]] base::Result<std::string> BytesArg(std::span<const Value> args, size_t i);

// The argument when it has exactly type `t`; `expected` is the kind the error names.
[[nodiscard]] base::Result<Value> TypedArg(std::span<const Value> args, size_t i, Type t,
                                           std::string_view expected);

}  // namespace tengo
