#pragma once

// What every value answers: its type name, String form, truthiness, equality, copy,
// indexing, the binary operators and the conversions of the builtins. Built-in kinds are
// handled here; host objects are asked (objects.h).
//
// Printing, comparing and copying descend into containers with a depth bound, so that a
// container holding itself ends in ErrStackOverflow instead of exhausting the native
// stack.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tengo/objects.h"
#include "tengo/token.h"
#include "tengo/value.h"

namespace tengo {

[[nodiscard]] std::string TypeName(const Value& v);

// The String form (LANGUAGE.md 7.2).
[[nodiscard]] base::Result<std::string> StringForm(const Value& v);
[[nodiscard]] base::Status AppendStringForm(std::string& out, const Value& v, int depth = 0);
// What `string + v` appends: a string's own bytes, or the string form of another kind,
// made in `held`.
[[nodiscard]] base::Result<std::string_view> AppendedText(const Value& v, std::string& held);

[[nodiscard]] bool IsFalsy(const Value& v);

// `a == b`, decided by the left operand.
[[nodiscard]] base::Result<bool> Equals(const Value& a, const Value& b, int depth = 0);

// copy(v): deep for arrays and maps; nothing from a host object gives undefined.
[[nodiscard]] base::Result<Value> CopyValue(const Value& v, int depth = 0);

// The final write of x[i] = v and the read x[i]; sentinel errors are left untranslated.
[[nodiscard]] base::Result<Value> IndexGet(const Value& x, const Value& index);
[[nodiscard]] base::Status IndexSet(const Value& x, const Value& index, const Value& v);

// Every binary operator except == != && ||, decided by the left operand. An unsupported
// pair answers ErrInvalidOperator.
[[nodiscard]] base::Result<Value> BinaryOp(Tok op, const Value& l, const Value& r);

// The internal conversions (LANGUAGE.md 9.1); nothing when the value does not convert.
[[nodiscard]] std::optional<std::string> ToStringConv(const Value& v);
[[nodiscard]] std::optional<int64_t> ToInt(const Value& v);
[[nodiscard]] std::optional<double> ToFloat(const Value& v);
[[nodiscard]] std::optional<int32_t> ToChar(const Value& v);
[[nodiscard]] std::optional<std::string> ToBytes(const Value& v);
[[nodiscard]] std::optional<TimeValue> ToTime(const Value& v);

// Go's strconv.ParseInt(s, 10, 64) and ParseFloat(s, 64).
[[nodiscard]] std::optional<int64_t> ParseDecimalInt(std::string_view s);
[[nodiscard]] std::optional<double> ParseGoFloat(std::string_view s);

// Makes arrays and maps immutable (shallow); other values unchanged.
[[nodiscard]] Value MakeImmutable(const Value& v);

// The code point at position `i` of a string, or nothing when out of range.
[[nodiscard]] std::optional<int32_t> RuneAt(const StringObj& s, int64_t i);

inline constexpr int kMaxDepth = 2000;
inline constexpr size_t kMaxStringSize = 2147483647;

}  // namespace tengo
