/*
 * Provides the argument checking and module assembly used by the stdlib modules. ArgReader checks
 * the argument count when constructed and then converts arguments by position; after the first
 * failure every read returns a zero value, so a caller reads all its arguments and tests the
 * reader once. ModuleBuilder collects named attributes in insertion order and hands them out
 * either as module attributes or as a map value.
 */
#include "tengo/stdlib_support.h"

#include <fmt/format.h>

#include "tengo/value_ops.h"

namespace tengo {

std::string ArgName(size_t i) {
  static constexpr const char* kNames[] = {"first", "second", "third", "fourth",
                                           "fifth", "sixth",  "seventh", "eighth"};
  // Positions past the eighth get a plain "th" suffix: index 8 gives "9th".
  if (i < std::size(kNames)) return kNames[i];
  return fmt::format("{}th", i + 1);
}

ArgReader::ArgReader(std::span<const Value> args, size_t min, size_t max) : args_(args) {
  // A wrong count fails the reader at once, so every later read returns its zero value.
  if (args.size() < min || args.size() > max) {
    ok_ = false;
    error_ = ErrWrongNumArguments;
  }
}

void ArgReader::Reject(size_t i, std::string_view expected) {
  // A position past the end reports its found type as "undefined".
  Reject(ArgName(i), expected, i < args_.size() ? TypeName(args_[i]) : "undefined");
}

void ArgReader::Reject(std::string_view name, std::string_view expected, std::string_view found) {
  // Only the first rejection is kept; later ones leave the recorded error alone.
  if (!ok_) return;
  ok_ = false;
  error_ = InvalidArgumentType(name, expected, found);
}

int64_t ArgReader::Int(size_t i) {
  if (!Usable(i)) return 0;
  if (args_[i].Is(Type::kInt)) return args_[i].AsInt();
  // Non-int values go through ToInt, so convertible values such as floats or numeric strings are
  // accepted where ToInt allows them.
  if (auto v = ToInt(args_[i])) return *v;
  Reject(i, "int(compatible)");
  return 0;
}

double ArgReader::Float(size_t i) {
  if (!Usable(i)) return 0;
  if (args_[i].Is(Type::kFloat)) return args_[i].AsFloat();
  if (auto v = ToFloat(args_[i])) return *v;
  Reject(i, "float(compatible)");
  return 0;
}

std::string ArgReader::String(size_t i) {
  if (!Usable(i)) return {};
  if (auto v = ToStringConv(args_[i])) return std::move(*v);
  Reject(i, "string(compatible)");
  return {};
}

std::string ArgReader::Bytes(size_t i) {
  if (!Usable(i)) return {};
  if (auto v = ToBytes(args_[i])) return std::move(*v);
  Reject(i, "bytes(compatible)");
  return {};
}

TimeValue ArgReader::Time(size_t i) {
  if (!Usable(i)) return {};
  if (auto v = ToTime(args_[i])) return std::move(*v);
  Reject(i, "time(compatible)");
  return {};
}

bool ArgReader::ExactBool(size_t i) {
  if (!Usable(i)) return false;
  if (args_[i].Is(Type::kBool)) return args_[i].AsBool();
  Reject(i, "bool");
  return false;
}

int64_t ArgReader::ExactInt(size_t i) {
  if (!Usable(i)) return 0;
  if (args_[i].Is(Type::kInt)) return args_[i].AsInt();
  Reject(i, "int");
  return 0;
}

double ArgReader::ExactFloat(size_t i) {
  if (!Usable(i)) return 0;
  if (args_[i].Is(Type::kFloat)) return args_[i].AsFloat();
  Reject(i, "float");
  return 0;
}

std::string_view ArgReader::ExactString(size_t i) {
  if (!Usable(i)) return {};
  if (args_[i].Is(Type::kString)) return StringOf(args_[i]);
  Reject(i, "string");
  return {};
}

BytesObj* ArgReader::ExactBytes(size_t i) {
  if (!Usable(i)) return nullptr;
  if (args_[i].Is(Type::kBytes)) return args_[i].As<BytesObj>();
  Reject(i, "bytes");
  return nullptr;
}

const ArrayObj* ArgReader::ExactArray(size_t i) {
  if (!Usable(i)) return nullptr;
  // Mutable and immutable arrays are both read through ArrayObj.
  if (args_[i].Is(Type::kArray) || args_[i].Is(Type::kImmutableArray)) return args_[i].As<ArrayObj>();
  Reject(i, "array");
  return nullptr;
}

ModuleBuilder& ModuleBuilder::Fn(std::string name, HostFunction fn) {
  // name is copied into the function object before it is moved into attrs_; swapping these two
  // lines would give the function an empty name.
  Value f = New<UserFunctionObj>(name, std::move(fn));
  attrs_.emplace_back(std::move(name), std::move(f));
  return *this;
}

ModuleBuilder& ModuleBuilder::Set(std::string name, Value v) {
  attrs_.emplace_back(std::move(name), std::move(v));
  return *this;
}

ModuleBuilder& ModuleBuilder::Str(std::string name, std::string v) {
  return Set(std::move(name), NewString(std::move(v)));
}

Value ModuleBuilder::TakeMap() {
  ValueMap items;
  for (auto& [k, v] : attrs_) items.Set(k, std::move(v));
  // attrs_ is cleared after its values are moved out, so the builder cannot hand the same
  // attributes out twice.
  attrs_.clear();
  return New<MapObj>(std::move(items), true);
}

}  // namespace tengo
