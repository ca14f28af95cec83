#pragma once

// The modules a script may import by name: builtin modules (a table of values, usually
// host functions, that the script sees as an immutable map) and source modules (script
// text compiled as a function body and run at every import). A map belongs to one
// compilation and one run at a time.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tengo/value.h"

namespace tengo {

class ModuleMap {
 public:
  struct Entry {
    bool is_source = false;
    std::vector<std::pair<std::string, Value>> attrs;  // builtin module
    std::string source;                                // source module
  };

  void AddBuiltin(std::string name, std::vector<std::pair<std::string, Value>> attrs);
  void AddSource(std::string name, std::string source);
  // Adds every entry of `other`, replacing entries of the same name.
  void Merge(const ModuleMap& other);

  [[nodiscard]] const Entry* Find(const std::string& name) const;

 private:
  std::map<std::string, Entry> entries_;
};

}  // namespace tengo
