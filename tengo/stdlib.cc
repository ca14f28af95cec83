#include "tengo/stdlib.h"

#include <cstdio>

#include "tengo/stdlib_encoding.h"
#include "tengo/stdlib_enum.h"
#include "tengo/stdlib_text.h"

namespace tengo {

std::vector<std::pair<std::string, Value>> FmtModule(const StdlibOptions& options);

OutputFn StdoutOutput() {
  return [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); };
}

bool AddStandardModule(ModuleMap& map, std::string_view name, const StdlibOptions& options) {
  if (name == "fmt") {
    map.AddBuiltin("fmt", FmtModule(options));
    return true;
  }
  if (name == "text") {
    map.AddBuiltin("text", TextModule());
    return true;
  }
  if (name == "base64") {
    map.AddBuiltin("base64", Base64Module());
    return true;
  }
  if (name == "hex") {
    map.AddBuiltin("hex", HexModule());
    return true;
  }
  if (name == "enum") {
    map.AddSource("enum", EnumSource());
    return true;
  }
  return false;
}

ModuleMap StandardModules(const StdlibOptions& options) {
  ModuleMap m;
  for (std::string_view name : {"fmt", "text", "base64", "hex", "enum"}) AddStandardModule(m, name, options);
  return m;
}

}  // namespace tengo
