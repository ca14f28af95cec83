#pragma once

// The modules a script may import by name: builtin modules (a table of values, usually
// host functions, that the script sees as an immutable map) and source modules (script
// text compiled as a function body and run at every import). A builtin module may be
// given as a builder instead of a table: it runs at each import, so a run pays only for the
// modules its script imports. A map belongs to one compilation and one run at a time.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tengo/value.h"

namespace tengo {

using ModuleAttrs = std::vector<std::pair<std::string, Value>>;
// Makes a builtin module's attributes; called on the thread that compiles.
using ModuleBuild = std::function<ModuleAttrs()>;

class ModuleMap {
 public:
  struct Entry {
    bool is_source = false;
    ModuleAttrs attrs;                                 // builtin module
    ModuleBuild build;                                 // builtin module made at import
    std::string source;                                // source module
  };

  void AddBuiltin(std::string name, ModuleAttrs attrs);
  void AddBuiltin(std::string name, ModuleBuild build);
  void AddSource(std::string name, std::string source);
  // Adds every entry of `other`, replacing entries of the same name.
  void Merge(const ModuleMap& other);

  [[nodiscard]] const Entry* Find(const std::string& name) const;

 private:
  std::map<std::string, Entry> entries_;
};

}  // namespace tengo
