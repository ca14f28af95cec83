#include "tengo/modules.h"

namespace tengo {

void ModuleMap::AddBuiltin(std::string name, ModuleAttrs attrs) {
  Entry e;
  e.attrs = std::move(attrs);
  entries_[std::move(name)] = std::move(e);
}

void ModuleMap::AddBuiltin(std::string name, ModuleBuild build) {
  Entry e;
  e.build = std::move(build);
  entries_[std::move(name)] = std::move(e);
}

void ModuleMap::AddSource(std::string name, std::string source) {
  Entry e;
  e.is_source = true;
  e.source = std::move(source);
  entries_[std::move(name)] = std::move(e);
}

void ModuleMap::Merge(const ModuleMap& other) {
  for (const auto& [k, v] : other.entries_) entries_[k] = v;
}

const ModuleMap::Entry* ModuleMap::Find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace tengo
