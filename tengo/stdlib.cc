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
  if (name == "enum") {
    map.AddSource("enum", EnumSource());
    return true;
  }
  static constexpr struct {
    std::string_view name;
    ModuleAttrs (*make)();
  } kBuiltins[] = {{"text", TextModule}, {"base64", Base64Module}, {"hex", HexModule}};
  for (const auto& m : kBuiltins) {
    if (m.name == name) {
      map.AddBuiltin(std::string(name), m.make());
      return true;
    }
  }
  return false;
}

ModuleMap StandardModules(const StdlibOptions& options) {
  ModuleMap m;
  for (std::string_view name : {"fmt", "text", "base64", "hex", "enum"}) AddStandardModule(m, name, options);
  return m;
}

}  // namespace tengo
