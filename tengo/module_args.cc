#include "tengo/module_args.h"

#include "tengo/errors.h"
#include "tengo/value_ops.h"

namespace tengo {

void AddFunction(ModuleAttrs& attrs, const char* name, HostFunction fn, bool nameless) {
  attrs.emplace_back(name, New<UserFunctionObj>(nameless ? "" : name, std::move(fn)));
}

base::Status WantArgs(std::span<const Value> args, size_t min, size_t max) {
  if (args.size() < min || args.size() > max) return base::Fail(ErrWrongNumArguments);
  return {};
}

base::Result<std::string> StringArg(std::span<const Value> args, size_t i) {
  ArgReader r(args);
  std::string s = r.String(i);
  if (!r) return r.Failure();
  return s;
}

base::Result<std::vector<std::string>> StringArgs(std::span<const Value> args, size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto s = StringArg(args, i);
    if (!s) return base::Fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

base::Result<int64_t> IntArg(std::span<const Value> args, size_t i) {
  ArgReader r(args);
  int64_t n = r.Int(i);
  if (!r) return r.Failure();
  return n;
}

base::Result<std::string> BytesArg(std::span<const Value> args, size_t i) {
  ArgReader r(args);
  std::string b = r.Bytes(i);
  if (!r) return r.Failure();
  return b;
}

base::Result<Value> TypedArg(std::span<const Value> args, size_t i, Type t, std::string_view expected) {
  if (!args[i].Is(t)) return base::Fail(InvalidArgumentType(ArgName(i), expected, TypeName(args[i])));
  return args[i];
}

}  // namespace tengo
