#pragma once

// What the standard modules share: a reader for module function arguments that gives the
// reference's error values, and a builder for a module's attribute list.
//
//   ArgReader r(args, 2);          // wrong count: ErrWrongNumArguments
//   double x = r.Float(0);         // float(compatible), else "invalid type for argument 'first'"
//   int64_t n = r.Int(1);
//   if (!r) return r.Failure();    // the first failure wins
//
// Both are plain values used on the thread of one run.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tengo/errors.h"
#include "tengo/modules.h"
#include "tengo/objects.h"
#include "tengo/value.h"

namespace tengo {

// "first", "second", ... "eighth", then "9th", "10th", ...
[[nodiscard]] std::string ArgName(size_t i);

class ArgReader {
 public:
  // Any count.
  explicit ArgReader(std::span<const Value> args) : args_(args) {}
  // Exactly `count` arguments, or `min`..`max`.
  ArgReader(std::span<const Value> args, size_t count) : ArgReader(args, count, count) {}
  ArgReader(std::span<const Value> args, size_t min, size_t max);

  [[nodiscard]] size_t size() const { return args_.size(); }
  [[nodiscard]] const Value& operator[](size_t i) const { return args_[i]; }

  // Compatible kinds (the conversions of LANGUAGE.md 9.1); on failure 0 / "" and the
  // error is kept.
  int64_t Int(size_t i);
  double Float(size_t i);
  std::string String(size_t i);
  std::string Bytes(size_t i);
  TimeValue Time(size_t i);
  // Exact kinds.
  bool ExactBool(size_t i);
  int64_t ExactInt(size_t i);
  double ExactFloat(size_t i);
  std::string_view ExactString(size_t i);
  BytesObj* ExactBytes(size_t i);
  const ArrayObj* ExactArray(size_t i);  // array or immutable array

  // Records an invalid-argument-type error for argument `i` (unless one is kept already).
  void Reject(size_t i, std::string_view expected);
  void Reject(std::string_view name, std::string_view expected, std::string_view found);

  explicit operator bool() const { return ok_; }
  [[nodiscard]] std::unexpected<base::Error> Failure() const { return base::Fail(error_); }

 private:
  bool Usable(size_t i) const { return ok_ && i < args_.size(); }

  std::span<const Value> args_;
  bool ok_ = true;
  base::Error error_{""};
};

// Collects a module's attributes in the order they are listed.
class ModuleBuilder {
 public:
  // A host function named after its key (type name user-function:NAME).
  ModuleBuilder& Fn(std::string name, HostFunction fn);
  ModuleBuilder& Set(std::string name, Value v);
  ModuleBuilder& Int(std::string name, int64_t v) { return Set(std::move(name), Value::Int(v)); }
  ModuleBuilder& Float(std::string name, double v) { return Set(std::move(name), Value::Float(v)); }
  ModuleBuilder& Str(std::string name, std::string v);

  [[nodiscard]] ModuleAttrs Take() { return std::move(attrs_); }
  // The attributes as an immutable map (objects that stand for a file, a process, ...).
  [[nodiscard]] Value TakeMap();

 private:
  ModuleAttrs attrs_;
};

[[nodiscard]] inline std::unexpected<base::Error> WrongArgCount() { return base::Fail(ErrWrongNumArguments); }

// An error value (is_error true) holding `text`, the way module functions report failures
// that do not stop the run.
[[nodiscard]] inline Value ErrorValue(std::string text) { return New<ErrorObj>(NewString(std::move(text))); }

}  // namespace tengo
