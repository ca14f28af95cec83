#pragma once

// Test helper: runs a script the way an embedding host does and gives back what it
// printed and its error text (empty on success). For the library's own tests.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tengo/script.h"
#include "tengo/stdlib.h"

namespace tengo::testing {

struct RunResult {
  std::string out;
  std::string error;
};

// How a daemon that runs scripts it did not write sets the library up.
struct Host {
  bool protect_host = false;
  size_t memory_limit = SIZE_MAX;
};
inline constexpr Host kDaemon{true, size_t{64} << 20};

// `prepare` may add globals and modules before compiling.
inline RunResult RunScript(const std::string& src, const std::function<void(Script&, ModuleMap&)>& prepare = {},
                           const Host& host = {}) {
  RunResult r;
  Script s(src);
  s.SetMemoryLimit(host.memory_limit);
  StdlibOptions opts;
  opts.protect_host = host.protect_host;
  opts.output = [&r](std::string_view t) { r.out.append(t); };
  ModuleMap modules = StandardModules(opts);
  if (prepare) prepare(s, modules);
  s.SetImports(std::move(modules));
  auto c = s.Compile();
  if (!c) {
    r.error = c.error().Text();
    return r;
  }
  auto st = (*c)->Run();
  if (!st) r.error = st.error().Text();
  return r;
}

// One row of a table test: the script, what it prints and its error text ("" for none).
struct Case {
  const char* script;
  const char* out;
  const char* error = "";
};

// Runs every row with `prelude` put before its script and `suffix` after it (a prelude
// ending in "print(" with the suffix ")" prints the row's expressions).
inline void RunCases(std::span<const Case> cases, const std::string& prelude = "",
                     const std::string& suffix = "", const Host& host = {}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    RunResult r = RunScript(prelude + c.script + suffix, {}, host);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.error, c.error);
  }
}

}  // namespace tengo::testing
