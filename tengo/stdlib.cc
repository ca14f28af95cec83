#include "tengo/stdlib.h"

#include <cstdio>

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
  return false;
}

ModuleMap StandardModules(const StdlibOptions& options) {
  ModuleMap m;
  for (std::string_view name : {"fmt"}) AddStandardModule(m, name, options);
  return m;
}

}  // namespace tengo
