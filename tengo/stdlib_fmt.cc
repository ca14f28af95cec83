// The fmt module: print, println, printf, sprintf.

#include <cstdio>

#include "tengo/errors.h"
#include "tengo/format.h"
#include "tengo/objects.h"
#include "tengo/stdlib.h"
#include "tengo/value_ops.h"

namespace tengo {

ModuleAttrs FmtModule(const StdlibOptions& options);

namespace {

// Joins the arguments with no separator: undefined is skipped, strings go in as they are, and
// other values go in their string form, which can fail the call.
base::Result<std::string> PrintText(std::span<const Value> args) {
  std::string out;
  for (const Value& v : args) {
    if (v.IsUndefined()) continue;
    if (v.Is(Type::kString)) {
      out += StringOf(v);
      continue;
    }
    if (auto st = AppendStringForm(out, v); !st) return base::Fail(st.error());
  }
  return out;
}

// The first argument must be a string used as the format, and FormatValues applies it to the rest;
// with no arguments at all this is a wrong argument count error.
base::Result<std::string> FormatArgs(std::span<const Value> args) {
  if (args.empty()) return base::Fail(ErrWrongNumArguments);
  if (!args[0].Is(Type::kString)) return base::Fail(InvalidArgumentType("format", "string", TypeName(args[0])));
  return FormatValues(StringOf(args[0]), args.subspan(1));
}

}  // namespace

ModuleAttrs FmtModule(const StdlibOptions& options) {
  OutputFn out = options.output;
  ModuleAttrs m;
  // Each function is wrapped in a UserFunctionObj under its own name; print, println and printf
  // capture their own copy of the output function.
  auto add = [&](const char* name, HostFunction fn) { m.emplace_back(name, New<UserFunctionObj>(name, std::move(fn))); };
  add("print", [out](std::span<const Value> args) -> base::Result<Value> {
    auto s = PrintText(args);
    if (!s) return base::Fail(s.error());
    out(*s);
    return Value();
  });
  add("println", [out](std::span<const Value> args) -> base::Result<Value> {
    auto s = PrintText(args);
    if (!s) return base::Fail(s.error());
    s->push_back('\n');
    out(*s);
    return Value();
  });
  add("printf", [out](std::span<const Value> args) -> base::Result<Value> {
    // A single string argument is written in its StringForm without going through FormatValues.
    if (args.size() == 1 && args[0].Is(Type::kString)) {
      auto s = StringForm(args[0]);
      if (!s) return base::Fail(s.error());
      out(*s);
      return Value();
    }
    auto s = FormatArgs(args);
    if (!s) return base::Fail(s.error());
    out(*s);
    return Value();
  });
  add("sprintf", [](std::span<const Value> args) -> base::Result<Value> {
    // sprintf given one string returns that same value unformatted.
    if (args.size() == 1 && args[0].Is(Type::kString)) return args[0];
    auto s = FormatArgs(args);
    if (!s) return base::Fail(s.error());
    return NewString(std::move(*s));
  });
  return m;
}

}  // namespace tengo
