#pragma once

// Embedding: what a host program uses to run a script.
//
//   tengo::Script s(source);
//   s.SetName("(main)");
//   s.Add("alarm", tengo::Value::Obj(new Workflow(...)));   // before compiling
//   s.SetImports(tengo::StandardModules());                  // plus the host's own
//   auto compiled = s.Compile();          // parse and compile errors, framed
//   auto st = (*compiled)->Run();         // runtime errors, framed
//
// A Script and the Compiled it makes belong to one thread, except Compiled::Abort, which
// any thread may call while Run is going on. Every Compile builds its own state, so two
// scripts may run at once on two threads as long as they share no Values (give each its
// own module map: StandardModules() makes new objects at every call). There is no limit on
// allocations or constants; a bound on the memory a run's values hold may be set
// (SetMemoryLimit).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tengo/bytecode.h"
#include "tengo/heap.h"
#include "tengo/modules.h"
#include "tengo/run_control.h"
#include "tengo/value.h"

namespace tengo {

class Compiled {
 public:
  // Runs the script from the start; a runtime error comes back as
  // "Runtime Error: MSG\n\tat NAME:LINE:COL...". No C++ exception leaves it: one thrown by a
  // host function or object, or by the interpreter itself, ends the run as the runtime error
  // "Runtime Error: WHAT".
  [[nodiscard]] base::Status Run();

  // Ends a running (or the next) Run with the error "script aborted", a wait of a module
  // function of the run (times.sleep, the process waits of os) included. Thread-safe.
  void Abort() { control_.Abort(); }

  // A global's value after a run, or nothing when the script has no such global.
  [[nodiscard]] std::optional<Value> Get(std::string_view name) const;

 private:
  friend class Script;
  Heap heap_;  // first: destroyed last, after the program and globals let go
  Program program_;
  std::vector<Value> globals_;
  RunControl control_;
};

class Script {
 public:
  explicit Script(std::string source) : source_(std::move(source)) {}

  // The name error positions show; "(main)" unless set.
  void SetName(std::string name) { name_ = std::move(name); }

  // A global defined before compiling: the script can reassign it but not redefine it
  // with `:=`. Adding a name again replaces its value.
  void Add(const std::string& name, Value value);

  void SetImports(ModuleMap modules) { modules_ = std::move(modules); }

  // The most the values of the Compiled may hold, as the interpreter counts them (each
  // value's block and the storage of its text or elements, and what module functions read
  // for it): past it, the allocation ends the run with "Runtime Error: out of memory" and
  // a module function that reads (os.read_file, a command's output) fails the run with
  // "out of memory". No bound unless set.
  void SetMemoryLimit(size_t bytes) { memory_limit_ = bytes; }

  // With file imports on, a module name that is not in the module map is read as a file
  // relative to `dir` (".tengo" appended when missing). Off by default.
  void EnableFileImport(bool enable, std::string dir = ".") {
    file_imports_ = enable;
    import_dir_ = std::move(dir);
  }

  [[nodiscard]] base::Result<std::unique_ptr<Compiled>> Compile() const;

 private:
  std::string source_;
  std::string name_ = "(main)";
  std::vector<std::pair<std::string, Value>> globals_;
  ModuleMap modules_;
  bool file_imports_ = false;
  std::string import_dir_ = ".";
  size_t memory_limit_ = SIZE_MAX;
};

}  // namespace tengo
