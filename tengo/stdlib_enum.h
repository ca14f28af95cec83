#pragma once

// The enum module (LANGUAGE.md 14.9): a source module, so its functions are script
// functions (type name "compiled-function") that call the script's callbacks directly.

#include <string>

namespace tengo {

// The module's script text, to be added with ModuleMap::AddSource("enum", ...).
[[nodiscard]] std::string EnumSource();

}  // namespace tengo
