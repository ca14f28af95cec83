#include "tengo/stdlib.h"

#include <cstdio>
#include <memory>

#include "tengo/os_file.h"
#include "tengo/stdlib_encoding.h"
#include "tengo/stdlib_enum.h"
#include "tengo/stdlib_text.h"

namespace tengo {

ModuleAttrs FmtModule(const StdlibOptions& options);
ModuleAttrs JsonModule();
ModuleAttrs MathModule();
ModuleAttrs OsModule(const StdlibOptions& options, const std::shared_ptr<os::OsContext>& context);
ModuleAttrs RandModule();
ModuleAttrs TimesModule();

namespace {

struct StandardModule {
  const char* name;
  ModuleAttrs (*build)(const StdlibOptions&);  // null for os, which keeps a context (Add)
};

// Modules are built at import, so an instance that imports nothing pays only for this table.
const StandardModule kModules[] = {
    {"fmt", FmtModule},
    {"json", [](const StdlibOptions&) { return JsonModule(); }},
    {"math", [](const StdlibOptions&) { return MathModule(); }},
    {"os", nullptr},
    {"rand", [](const StdlibOptions&) { return RandModule(); }},
    {"times", [](const StdlibOptions&) { return TimesModule(); }},
    {"text", [](const StdlibOptions&) { return TextModule(); }},
    {"base64", [](const StdlibOptions&) { return Base64Module(); }},
    {"hex", [](const StdlibOptions&) { return HexModule(); }},
};

// The one standard module written in the language itself.
constexpr std::string_view kEnum = "enum";

void Add(ModuleMap& map, const StandardModule& m, std::shared_ptr<const StdlibOptions> options) {
  if (m.build == nullptr) {
    // One context for every import of os through this map: the children its scripts start.
    auto context = std::make_shared<os::OsContext>();
    context->protect_host = options->protect_host;
    map.AddBuiltin(m.name, ModuleBuild([options = std::move(options), context = std::move(context)] {
      return OsModule(*options, context);
    }));
    return;
  }
  map.AddBuiltin(m.name, ModuleBuild([build = m.build, options = std::move(options)] { return build(*options); }));
}

}  // namespace

OutputFn StdoutOutput() {
  return [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); };
}

bool AddStandardModule(ModuleMap& map, std::string_view name, const StdlibOptions& options) {
  for (const StandardModule& m : kModules) {
    if (name == m.name) {
      Add(map, m, std::make_shared<const StdlibOptions>(options));
      return true;
    }
  }
  if (name == kEnum) {
    map.AddSource(std::string(kEnum), EnumSource());
    return true;
  }
  return false;
}

ModuleMap StandardModules(const StdlibOptions& options) {
  auto shared = std::make_shared<const StdlibOptions>(options);
  ModuleMap m;
  for (const StandardModule& mod : kModules) Add(m, mod, shared);
  m.AddSource(std::string(kEnum), EnumSource());
  return m;
}

}  // namespace tengo
