#pragma once

// jq::Value: one libjq value (jv) owned as a C++ value. Every jv_* call consumes the values
// handed to it, so this wrapper passes copies (jv_copy, a reference count) and frees its own
// on destruction; nothing leaks on an early return.
//
//   jq::Value input = jq::FromJson(payload);           // numbers as doubles, as jq holds them
//   auto text = jq::DumpSorted(output);                 // compact, keys ascending
//
// Payloads never go through jv_parse: it accepts nan, +1, .5 and 01 and turns 1e400 into the
// largest double, so they are read strictly (base/json) and converted here.
//
// Thread-safety: a Value is used by one thread at a time; copies of one value (they share
// libjq's reference-counted data) stay on the thread that owns the run.

#include <string>
#include <string_view>

extern "C" {
#include <jv.h>
}

#include "base/error.h"
#include "base/json/record.h"

namespace tessard::worker::jq {

class Value {
 public:
  Value() : v_(jv_null()) {}
  // Takes ownership of `v`.
  explicit Value(jv v) : v_(v) {}
  Value(const Value& other) : v_(jv_copy(other.v_)) {}
  Value(Value&& other) noexcept : v_(other.v_) { other.v_ = jv_invalid(); }
  Value& operator=(Value other) noexcept {
    std::swap(v_, other.v_);
    return *this;
  }
  ~Value() { jv_free(v_); }

  // A new reference, for a jv_* call that consumes its argument.
  [[nodiscard]] jv copy() const { return jv_copy(v_); }
  // Gives the value up to the caller.
  [[nodiscard]] jv release() {
    jv out = v_;
    v_ = jv_invalid();
    return out;
  }
  [[nodiscard]] jv_kind kind() const { return jv_get_kind(v_); }
  [[nodiscard]] bool isObject() const { return kind() == JV_KIND_OBJECT; }

  // Object members; a missing key gives an invalid value.
  [[nodiscard]] bool has(std::string_view key) const;
  [[nodiscard]] Value get(std::string_view key) const;
  // Sets a member of an object; does nothing to any other value.
  void set(std::string_view key, Value value);
  // Text content of a string value.
  [[nodiscard]] std::string_view text() const;
  [[nodiscard]] double number() const { return jv_number_value(v_); }

 private:
  jv v_;
};

[[nodiscard]] Value String(std::string_view text);

// `json` as a jq value: every number a double, objects and lists alike.
[[nodiscard]] Value FromJson(const base::json::Value& json);

// Compact JSON with object keys ascending, numbers in jq's shortest round-trip form (1e+16).
// libjq would write NaN as null and infinities as the largest double without a word, so a
// non-finite number anywhere is an error: "json: unsupported value: NaN" (or +Inf, -Inf).
[[nodiscard]] base::Result<std::string> DumpSorted(const Value& value);
// The same check alone.
[[nodiscard]] base::Status CheckFinite(const Value& value);

// A value as "%v" shows it in a message: a text bare, a list as its items between "[" and
// "]" separated by blanks, anything else as compact JSON.
[[nodiscard]] std::string Render(const Value& value);

}  // namespace tessard::worker::jq
