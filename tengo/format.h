#pragma once

// The formatter of `format`, `fmt.sprintf` and `fmt.printf`: Go's fmt.Sprintf verbs,
// flags, width and precision, applied to script values (LANGUAGE.md 11).

#include <span>
#include <string>

#include "base/error.h"
#include "tengo/value.h"

namespace tengo {

// Formats `args` by `format`; fails only when the result exceeds the string size limit.
[[nodiscard]] base::Result<std::string> FormatValues(std::string_view format, std::span<const Value> args);

}  // namespace tengo
