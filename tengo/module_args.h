#pragma once

// What the standard modules' host functions share: reading their arguments with the
// reference's error answers (wrong count, "invalid type for argument 'second' ...:
// expected int(compatible), found string") and building a module's attribute table.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tengo/objects.h"
#include "tengo/value.h"

namespace tengo {

using ModuleAttrs = std::vector<std::pair<std::string, Value>>;

// Adds a host function; `nameless` ones have the type name "user-function:".
void AddFunction(ModuleAttrs& attrs, const char* name, HostFunction fn, bool nameless = false);

// "first", "second", ... "eighth"; later positions by number.
[[nodiscard]] std::string ArgName(size_t i);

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

// An error value holding `text` (what module functions return for Go errors).
[[nodiscard]] Value ErrorValue(std::string text);

}  // namespace tengo
