#pragma once

// The text module (LANGUAGE.md 14.2): its string and number functions
// (stdlib_text.cc) and its regular expressions in Go's RE2 syntax
// (stdlib_text_regexp.cc). Each call builds new function objects.

#include "tengo/module_args.h"

namespace tengo {

[[nodiscard]] ModuleAttrs TextModule();

// re_match, re_find, re_replace, re_split and re_compile.
void AddTextRegexpFunctions(ModuleAttrs& attrs);

}  // namespace tengo
