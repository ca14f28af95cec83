#pragma once

// The base64 and hex modules (LANGUAGE.md 14.8). Each call builds new function objects.

#include "tengo/module_args.h"

namespace tengo {

[[nodiscard]] ModuleAttrs Base64Module();
[[nodiscard]] ModuleAttrs HexModule();

}  // namespace tengo
