#include "tengo/module_args.h"

#include "tengo/errors.h"
#include "tengo/value_ops.h"

namespace tengo {

void AddFunction(ModuleAttrs& attrs, const char* name, HostFunction fn, bool nameless) {
  attrs.emplace_back(name, New<UserFunctionObj>(nameless ? "" : name, std::move(fn)));
}

std::string ArgName(size_t i) {
  static constexpr const char* kNames[] = {"first", "second", "third", "fourth",
                                           "fifth", "sixth", "seventh", "eighth"};
  return i < std::size(kNames) ? kNames[i] : std::to_string(i + 1);
}

base::Status WantArgs(std::span<const Value> args, size_t min, size_t max) {
  if (args.size() < min || args.size() > max) return base::Fail(ErrWrongNumArguments);
  return {};
}

base::Result<std::string> StringArg(std::span<const Value> args, size_t i) {
  if (args[i].Is(Type::kString)) return StringOf(args[i]);
  auto s = ToStringConv(args[i]);
  if (!s) return base::Fail(InvalidArgumentType(ArgName(i), "string(compatible)", TypeName(args[i])));
  return std::move(*s);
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
  auto n = ToInt(args[i]);
  if (!n) return base::Fail(InvalidArgumentType(ArgName(i), "int(compatible)", TypeName(args[i])));
  return *n;
}

base::Result<std::string> BytesArg(std::span<const Value> args, size_t i) {
  auto b = ToBytes(args[i]);
  if (!b) return base::Fail(InvalidArgumentType(ArgName(i), "bytes(compatible)", TypeName(args[i])));
  return std::move(*b);
}

base::Result<Value> TypedArg(std::span<const Value> args, size_t i, Type t, std::string_view expected) {
  if (!args[i].Is(t)) return base::Fail(InvalidArgumentType(ArgName(i), expected, TypeName(args[i])));
  return args[i];
}

Value ErrorValue(std::string text) { return New<ErrorObj>(NewString(std::move(text))); }

}  // namespace tengo
