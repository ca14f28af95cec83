#pragma once

// The standard modules scripts import by name. A module's objects are built when a script
// imports it, anew for every import, so a module map costs little to make and runs never
// share values (nor threads). Nothing here holds mutable global state.

#include <functional>
#include <string_view>

#include "tengo/modules.h"

namespace tengo {

// Where fmt.print* and host functions' script-visible output goes.
using OutputFn = std::function<void(std::string_view)>;

// Writes to the process's standard output.
[[nodiscard]] OutputFn StdoutOutput();

struct StdlibOptions {
  OutputFn output = StdoutOutput();
  // os.exit ends the process (the command-line runner) or fails the run (embedded).
  bool allow_exit = false;
  // Keeps the host's own process out of the scripts' reach (a daemon that runs scripts it
  // did not write): what would end, signal or change it fails the run with "NAME is not
  // allowed" (os.exit, os.chdir, os.setenv, os.unsetenv, os.clearenv, a file map's chdir),
  // and a process map reaches only a child a script of this module map started (its kill,
  // signal and wait fail the run for any other). Reading files and the environment and
  // starting commands stay as they are.
  bool protect_host = false;
};

// Every standard module: fmt, json, math, os, rand, times, text, base64, hex and enum
// (the last written in the language itself).
[[nodiscard]] ModuleMap StandardModules(const StdlibOptions& options = {});

// One module by name ("fmt", ...); false when there is no such standard module.
bool AddStandardModule(ModuleMap& map, std::string_view name, const StdlibOptions& options = {});

}  // namespace tengo
