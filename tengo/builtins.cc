#include "tengo/builtins.h"

#include <array>

#include "tengo/errors.h"
#include "tengo/format.h"
#include "tengo/objects.h"
#include "tengo/value_ops.h"

namespace tengo {
namespace {

using Args = std::span<const Value>;
using R = base::Result<Value>;

std::unexpected<base::Error> WrongCount() { return base::Fail(ErrWrongNumArguments); }
std::unexpected<base::Error> BadArg(const char* name, const char* expected, const Value& found) {
  return base::Fail(InvalidArgumentType(name, expected, TypeName(found)));
}

R Len(Vm&, Args a) {
  if (a.size() != 1) return WrongCount();
  switch (a[0].type()) {
    case Type::kArray:
    case Type::kImmutableArray: return Value::Int(static_cast<int64_t>(a[0].As<ArrayObj>()->items.size()));
    case Type::kMap:
    case Type::kImmutableMap: return Value::Int(static_cast<int64_t>(a[0].As<MapObj>()->items.size()));
    case Type::kString: return Value::Int(static_cast<int64_t>(StringOf(a[0]).size()));
    case Type::kBytes: return Value::Int(static_cast<int64_t>(a[0].As<BytesObj>()->b.size()));
    default: return BadArg("first", "array/string/bytes/map", a[0]);
  }
}

R Copy(Vm&, Args a) {
  if (a.size() != 1) return WrongCount();
  return CopyValue(a[0]);
}

R Append(Vm&, Args a) {
  if (a.size() < 2) return WrongCount();
  if (!a[0].Is(Type::kArray) && !a[0].Is(Type::kImmutableArray)) return BadArg("first", "array", a[0]);
  const auto& src = a[0].As<ArrayObj>()->items;
  std::vector<Value> items;
  items.reserve(src.size() + a.size() - 1);
  items.insert(items.end(), src.begin(), src.end());
  items.insert(items.end(), a.begin() + 1, a.end());
  return New<ArrayObj>(std::move(items));
}

R Delete(Vm&, Args a) {
  if (a.size() != 2) return WrongCount();
  if (!a[0].Is(Type::kMap)) return BadArg("first", "map", a[0]);
  if (!a[1].Is(Type::kString)) return BadArg("second", "string", a[1]);
  a[0].As<MapObj>()->items.Erase(StringOf(a[1]));
  a[0].As<MapObj>()->Recount();
  return Value();
}

R Splice(Vm&, Args a) {
  if (a.empty()) return WrongCount();
  if (!a[0].Is(Type::kArray)) return BadArg("first", "array", a[0]);
  auto& items = a[0].As<ArrayObj>()->items;
  auto len = static_cast<int64_t>(items.size());
  int64_t start = 0;
  if (a.size() > 1) {
    if (!a[1].Is(Type::kInt)) return BadArg("second", "int", a[1]);
    start = a[1].AsInt();
    if (start < 0 || start > len) return base::Fail(ErrIndexOutOfBounds);
  }
  int64_t count = len - start;
  if (a.size() > 2) {
    if (!a[2].Is(Type::kInt)) return BadArg("third", "int", a[2]);
    count = a[2].AsInt();
    if (count < 0) return base::Fail(ErrIndexOutOfBounds);
    if (count > len - start) count = len - start;
  }
  std::vector<Value> removed(std::make_move_iterator(items.begin() + start),
                             std::make_move_iterator(items.begin() + start + count));
  items.erase(items.begin() + start, items.begin() + start + count);
  if (a.size() > 3) items.insert(items.begin() + start, a.begin() + 3, a.end());
  a[0].As<ArrayObj>()->Recount();
  return New<ArrayObj>(std::move(removed));
}

R TypeNameOf(Vm&, Args a) {
  if (a.size() != 1) return WrongCount();
  return NewString(TypeName(a[0]));
}

template <Type T>
R IsType(Vm&, Args a) {
  if (a.size() != 1) return WrongCount();
  return Value::Bool(a[0].Is(T));
}

R IsFunction(Vm&, Args a) {
  if (a.size() != 1) return WrongCount();
  return Value::Bool(a[0].Is(Type::kCompiledFunction));
}

R IsCallable(Vm&, Args a) {
  if (a.size() != 1) return WrongCount();
  switch (a[0].type()) {
    case Type::kCompiledFunction:
    case Type::kBuiltinFunction:
    case Type::kUserFunction: return Value::Bool(true);
    case Type::kHost: return Value::Bool(a[0].As<HostObject>()->CanCall());
    default: return Value::Bool(false);
  }
}

R IsIterable(Vm&, Args a) {
  if (a.size() != 1) return WrongCount();
  switch (a[0].type()) {
    case Type::kArray: case Type::kImmutableArray: case Type::kMap: case Type::kImmutableMap:
    case Type::kString: case Type::kBytes: case Type::kUndefined:
      return Value::Bool(true);
    case Type::kHost: return Value::Bool(a[0].As<HostObject>()->CanIterate());
    default: return Value::Bool(false);
  }
}

// The conversion builtins: the value itself when it has the type, else the converted
// value, else the second argument or undefined.
template <Type T, class F>
R Convert(Args a, F convert) {
  if (a.empty() || a.size() > 2) return WrongCount();
  if (a[0].Is(T)) return a[0];
  std::optional<Value> v = convert(a[0]);
  if (v) return std::move(*v);
  return a.size() == 2 ? a[1] : Value();
}

R ToStringB(Vm&, Args a) {
  if (a.empty() || a.size() > 2) return WrongCount();
  if (a[0].Is(Type::kString)) return a[0];
  if (a[0].IsUndefined()) return a.size() == 2 ? a[1] : Value();
  auto s = StringForm(a[0]);  // fails only for a container holding itself
  if (!s) return base::Fail(s.error());
  return NewString(std::move(*s));
}
R ToIntB(Vm&, Args a) {
  return Convert<Type::kInt>(a, [](const Value& v) -> std::optional<Value> {
    auto i = ToInt(v);
    if (!i) return std::nullopt;
    return Value::Int(*i);
  });
}
R ToFloatB(Vm&, Args a) {
  return Convert<Type::kFloat>(a, [](const Value& v) -> std::optional<Value> {
    auto f = ToFloat(v);
    if (!f) return std::nullopt;
    return Value::Float(*f);
  });
}
R ToCharB(Vm&, Args a) {
  return Convert<Type::kChar>(a, [](const Value& v) -> std::optional<Value> {
    auto c = ToChar(v);
    if (!c) return std::nullopt;
    return Value::Char(*c);
  });
}
R ToBytesB(Vm&, Args a) {
  if (!a.empty() && a.size() <= 2 && a[0].Is(Type::kInt)) {
    // A negative size crashes the reference; here it is a failed conversion.
    int64_t n = a[0].AsInt();
    if (n < 0) return a.size() == 2 ? a[1] : Value();
    if (static_cast<uint64_t>(n) > kMaxStringSize) return base::Fail(ErrBytesLimit);
    RequireMemoryRoom(static_cast<size_t>(n));
    return New<BytesObj>(std::string(static_cast<size_t>(n), '\0'));
  }
  return Convert<Type::kBytes>(a, [](const Value& v) -> std::optional<Value> {
    auto b = ToBytes(v);
    if (!b) return std::nullopt;
    return New<BytesObj>(std::move(*b));
  });
}
R ToTimeB(Vm&, Args a) {
  return Convert<Type::kTime>(a, [](const Value& v) -> std::optional<Value> {
    auto t = ToTime(v);
    if (!t) return std::nullopt;
    return New<TimeObj>(std::move(*t));
  });
}
R ToBoolB(Vm&, Args a) {
  if (a.size() != 1) return WrongCount();
  if (a[0].Is(Type::kBool)) return a[0];
  return Value::Bool(!IsFalsy(a[0]));
}

R Format(Vm&, Args a) {
  if (a.empty()) return WrongCount();
  if (!a[0].Is(Type::kString)) return BadArg("format", "string", a[0]);
  if (a.size() == 1) return a[0];
  auto s = FormatValues(StringOf(a[0]), a.subspan(1));
  if (!s) return base::Fail(s.error());
  return NewString(std::move(*s));
}

R Range(Vm&, Args a) {
  if (a.size() < 2 || a.size() > 3) return WrongCount();
  if (!a[0].Is(Type::kInt)) return BadArg("start", "int", a[0]);
  if (!a[1].Is(Type::kInt)) return BadArg("stop", "int", a[1]);
  int64_t step = 1;
  if (a.size() == 3) {
    if (!a[2].Is(Type::kInt)) return BadArg("step", "int", a[2]);
    step = a[2].AsInt();
    if (step <= 0) return base::Fail(ErrInvalidRangeStep);
  }
  int64_t start = a[0].AsInt(), stop = a[1].AsInt();
  std::vector<Value> items;
  __int128 count = start <= stop ? (static_cast<__int128>(stop) - start + step - 1) / step
                                 : (static_cast<__int128>(start) - stop + step - 1) / step;
  if (count > static_cast<__int128>(kMaxStringSize / sizeof(Value))) return base::Fail(ErrObjectAllocLimit);
  RequireMemoryRoom(static_cast<size_t>(count) * sizeof(Value));
  items.reserve(static_cast<size_t>(count));
  __int128 v = start;
  for (__int128 i = 0; i < count; ++i) {
    items.push_back(Value::Int(static_cast<int64_t>(v)));
    v += start <= stop ? step : -step;
  }
  return New<ArrayObj>(std::move(items));
}

constexpr std::array kTable = {
    BuiltinDef{"len", Len},
    BuiltinDef{"copy", Copy},
    BuiltinDef{"append", Append},
    BuiltinDef{"delete", Delete},
    BuiltinDef{"splice", Splice},
    BuiltinDef{"string", ToStringB},
    BuiltinDef{"int", ToIntB},
    BuiltinDef{"bool", ToBoolB},
    BuiltinDef{"float", ToFloatB},
    BuiltinDef{"char", ToCharB},
    BuiltinDef{"bytes", ToBytesB},
    BuiltinDef{"time", ToTimeB},
    BuiltinDef{"is_int", IsType<Type::kInt>},
    BuiltinDef{"is_float", IsType<Type::kFloat>},
    BuiltinDef{"is_string", IsType<Type::kString>},
    BuiltinDef{"is_bool", IsType<Type::kBool>},
    BuiltinDef{"is_char", IsType<Type::kChar>},
    BuiltinDef{"is_bytes", IsType<Type::kBytes>},
    BuiltinDef{"is_array", IsType<Type::kArray>},
    BuiltinDef{"is_immutable_array", IsType<Type::kImmutableArray>},
    BuiltinDef{"is_map", IsType<Type::kMap>},
    BuiltinDef{"is_immutable_map", IsType<Type::kImmutableMap>},
    BuiltinDef{"is_iterable", IsIterable},
    BuiltinDef{"is_time", IsType<Type::kTime>},
    BuiltinDef{"is_error", IsType<Type::kError>},
    BuiltinDef{"is_undefined", IsType<Type::kUndefined>},
    BuiltinDef{"is_function", IsFunction},
    BuiltinDef{"is_callable", IsCallable},
    BuiltinDef{"type_name", TypeNameOf},
    BuiltinDef{"format", Format},
    BuiltinDef{"range", Range},
};

}  // namespace

std::span<const BuiltinDef> BuiltinTable() { return kTable; }

}  // namespace tengo
