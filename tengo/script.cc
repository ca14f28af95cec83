#include "tengo/script.h"

#include <exception>
#include <new>
#include <string>

#include "tengo/compiler.h"
#include "tengo/vm.h"

namespace tengo {

void Script::Add(const std::string& name, Value value) {
  for (auto& [n, v] : globals_) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  globals_.emplace_back(name, std::move(value));
}

base::Result<std::unique_ptr<Compiled>> Script::Compile() const {
  CompileOptions options;
  options.modules = &modules_;
  options.file_imports = file_imports_;
  options.import_dir = import_dir_;
  for (const auto& [n, v] : globals_) options.globals.push_back(n);
  auto c = std::make_unique<Compiled>();
  c->heap_.SetMemoryLimit(memory_limit_);
  Heap::Scope scope(&c->heap_);
  auto program = tengo::Compile(name_, source_, options);
  if (!program) return base::Fail(program.error());
  c->program_ = std::move(*program);
  c->globals_.resize(c->program_.num_globals);
  for (size_t i = 0; i < globals_.size(); ++i) c->globals_[i] = globals_[i].second;
  return c;
}

base::Status Compiled::Run() {
  // The VM turns what is thrown while the script runs into runtime errors; this catches what
  // is thrown around it (making the VM's stack, say).
  try {
    Heap::Scope scope(&heap_);
    RunControl::Scope run(&control_);
    Vm vm(program_, &globals_, control_.Flag(), &heap_);
    return vm.Run();
  } catch (const std::bad_alloc&) {
    return base::Fail(base::Error("Runtime Error: out of memory"));
  } catch (const std::exception& e) {
    return base::Fail(base::Error(std::string("Runtime Error: ") + e.what()));
  } catch (...) {
    return base::Fail(base::Error("Runtime Error: unknown exception"));
  }
}

std::optional<Value> Compiled::Get(std::string_view name) const {
  for (size_t i = program_.global_names.size(); i-- > 0;) {
    if (program_.global_names[i] == name) return globals_[i];
  }
  return std::nullopt;
}

}  // namespace tengo
