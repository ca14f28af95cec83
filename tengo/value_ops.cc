/*
 * Implements the value semantics shared by the VM and the builtins: type names, the printed String
 * form, truthiness, equality, deep copy, index reads and writes, binary operators and the
 * conversions. Each operation switches on the Type of the left or only value. Built-in kinds are
 * handled inline, and host objects are handed to their own methods. Printing, equality and copying
 * recurse through containers and error payloads with a depth counter, and fail with
 * ErrStackOverflow past kMaxDepth. RuneAt builds a rune-offset table on a StringObj on first use
 * and keeps it there, charging its memory when the string itself is charged.
 */
#include "tengo/value_ops.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "tengo/bytecode.h"
#include "tengo/errors.h"
#include "tengo/go_strconv.h"
#include "tengo/go_text.h"
#include "tengo/time_value.h"
#include "tengo/unicode.h"

namespace tengo {

// Builtin and user functions add their own name after a colon, so two different builtins give
// different names. Host objects name themselves. The trailing return only covers a Type value
// outside the listed enumerators.
std::string TypeName(const Value& v) {
  switch (v.type()) {
    case Type::kUndefined: return "undefined";
    case Type::kBool: return "bool";
    case Type::kInt: return "int";
    case Type::kFloat: return "float";
    case Type::kChar: return "char";
    case Type::kString: return "string";
    case Type::kBytes: return "bytes";
    case Type::kArray: return "array";
    case Type::kImmutableArray: return "immutable-array";
    case Type::kMap: return "map";
    case Type::kImmutableMap: return "immutable-map";
    case Type::kTime: return "time";
    case Type::kError: return "error";
    case Type::kCompiledFunction: return "compiled-function";
    case Type::kBuiltinFunction: return "builtin-function:" + v.As<BuiltinObj>()->name;
    case Type::kUserFunction: return "user-function:" + v.As<UserFunctionObj>()->name;
    case Type::kHost: return v.As<HostObject>()->TypeName();
    case Type::kIterator: return "iterator";
    case Type::kUpvalue: return "object-ptr";
  }
  return "unknown";
}

// Appends rather than returns, so nested containers all write into one buffer. Each array element,
// map value or error payload goes one level deeper. Past kMaxDepth the whole call fails with
// ErrStackOverflow, and the text already appended stays in out. Strings are always written quoted,
// while bytes are written raw.
base::Status AppendStringForm(std::string& out, const Value& v, int depth) {
  if (depth > kMaxDepth) return base::Fail(ErrStackOverflow);
  switch (v.type()) {
    case Type::kUndefined: out += "<undefined>"; break;
    case Type::kBool: out += v.AsBool() ? "true" : "false"; break;
    case Type::kInt: out += fmt::to_string(v.AsInt()); break;
    case Type::kFloat: out += FloatText(v.AsFloat()); break;
    case Type::kChar: AppendRune(out, v.AsChar()); break;
    case Type::kString: AppendQuoted(out, StringOf(v)); break;
    case Type::kBytes: out += v.As<BytesObj>()->b; break;
    case Type::kArray:
    case Type::kImmutableArray: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.As<ArrayObj>()->items) {
        if (!first) out += ", ";
        first = false;
        if (auto st = AppendStringForm(out, e, depth + 1); !st) return st;
      }
      out.push_back(']');
      break;
    }
    case Type::kMap:
    case Type::kImmutableMap: {
      out.push_back('{');
      bool first = true;
      // Keys are written bare, without quotes, in the order entries() yields them.
      for (const auto& [k, e] : v.As<MapObj>()->items.entries()) {
        if (!first) out += ", ";
        first = false;
        out += k;
        out += ": ";
        if (auto st = AppendStringForm(out, e, depth + 1); !st) return st;
      }
      out.push_back('}');
      break;
    }
    case Type::kTime: out += TimeString(v.As<TimeObj>()->t); break;
    case Type::kError:
      out += "error: ";
      // An error's payload counts one level deeper, so an error that wraps itself also reaches the
      // depth bound.
      return AppendStringForm(out, v.As<ErrorObj>()->value, depth + 1);
    case Type::kCompiledFunction: out += "<compiled-function>"; break;
    case Type::kBuiltinFunction: out += "<builtin-function>"; break;
    case Type::kUserFunction: out += "<user-function>"; break;
    case Type::kHost: out += v.As<HostObject>()->String(); break;
    case Type::kIterator: out += "<iterator>"; break;
    case Type::kUpvalue: out += "<free-var>"; break;
  }
  return {};
}

// Starts AppendStringForm at depth zero and turns a failed Status into a failed Result, dropping
// any partial text.
base::Result<std::string> StringForm(const Value& v) {
  std::string out;
  if (auto st = AppendStringForm(out, v); !st) return base::Fail(st.error());
  return out;
}

// A float is falsy only when it is NaN, so 0.0 is truthy. An error value is always falsy. A time
// is falsy only at its zero time. Function, iterator and upvalue kinds fall to default and are
// truthy.
bool IsFalsy(const Value& v) {
  switch (v.type()) {
    case Type::kUndefined: return true;
    case Type::kBool: return !v.AsBool();
    case Type::kInt: return v.AsInt() == 0;
    case Type::kFloat: return std::isnan(v.AsFloat());
    case Type::kChar: return v.AsChar() == 0;
    case Type::kString: return StringOf(v).empty();
    case Type::kBytes: return v.As<BytesObj>()->b.empty();
    case Type::kArray:
    case Type::kImmutableArray: return v.As<ArrayObj>()->items.empty();
    case Type::kMap:
    case Type::kImmutableMap: return v.As<MapObj>()->items.size() == 0;
    case Type::kTime: return IsZeroTime(v.As<TimeObj>()->t);
    case Type::kError: return true;
    case Type::kHost: return v.As<HostObject>()->IsFalsy();
    default: return false;
  }
}

// The left operand picks the rule. Arrays and immutable arrays compare as equals of each other,
// and maps ignore mutability the same way. An error equals only the very same object. A failed
// nested comparison passes its error up unchanged.
base::Result<bool> Equals(const Value& a, const Value& b, int depth) {
  if (depth > kMaxDepth) return base::Fail(ErrStackOverflow);
  switch (a.type()) {
    case Type::kUndefined: return b.IsUndefined();
    case Type::kBool:
    case Type::kInt:
    // The type check means true and 1, or 'a' and 97, never compare equal, even though all three
    // kinds are read through AsInt.
    case Type::kChar: return a.type() == b.type() && a.AsInt() == b.AsInt();
    // An int on the right never equals a float here, so 1.0 == 1 is false. NaN never equals
    // itself, and 0.0 equals -0.0, as C++ double comparison gives.
    case Type::kFloat: return b.Is(Type::kFloat) && a.AsFloat() == b.AsFloat();
    case Type::kString: return b.Is(Type::kString) && StringOf(a) == StringOf(b);
    case Type::kBytes: return b.Is(Type::kBytes) && a.As<BytesObj>()->b == b.As<BytesObj>()->b;
    case Type::kArray:
    case Type::kImmutableArray: {
      if (!b.Is(Type::kArray) && !b.Is(Type::kImmutableArray)) return false;
      const auto& x = a.As<ArrayObj>()->items;
      const auto& y = b.As<ArrayObj>()->items;
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        auto eq = Equals(x[i], y[i], depth + 1);
        // Stops at the first mismatch or error: !eq catches a failure and !*eq a false result, and
        // either is returned as is.
        if (!eq || !*eq) return eq;
      }
      return true;
    }
    case Type::kMap:
    case Type::kImmutableMap: {
      if (!b.Is(Type::kMap) && !b.Is(Type::kImmutableMap)) return false;
      const auto& x = a.As<MapObj>()->items;
      const auto& y = b.As<MapObj>()->items;
      if (x.size() != y.size()) return false;
      // The sizes already match, so finding every key of x in y with an equal value is enough to
      // prove the maps equal.
      for (const auto& [k, v] : x.entries()) {
        const Value* w = y.Find(k);
        if (w == nullptr) return false;
        auto eq = Equals(v, *w, depth + 1);
        if (!eq || !*eq) return eq;
      }
      return true;
    }
    case Type::kTime: return b.Is(Type::kTime) && TimeCompare(a.As<TimeObj>()->t, b.As<TimeObj>()->t) == 0;
    // IsHeap is tested before AsObject, so a non-heap b is never read as an object pointer.
    case Type::kError: return b.IsHeap() && a.AsObject() == b.AsObject();
    case Type::kHost: return a.As<HostObject>()->Equals(b);
    default: return false;
  }
}

// Arrays, maps and error payloads are copied recursively, and the new containers are built without
// the immutable flag that MakeImmutable passes. Strings, numbers and other kinds fall to default
// and return v itself, sharing any heap object it holds. A depth overflow anywhere inside fails
// the whole copy.
base::Result<Value> CopyValue(const Value& v, int depth) {
  if (depth > kMaxDepth) return base::Fail(ErrStackOverflow);
  switch (v.type()) {
    case Type::kBytes: return New<BytesObj>(v.As<BytesObj>()->b);
    case Type::kArray:
    case Type::kImmutableArray: {
      std::vector<Value> items;
      items.reserve(v.As<ArrayObj>()->items.size());
      for (const Value& e : v.As<ArrayObj>()->items) {
        auto c = CopyValue(e, depth + 1);
        if (!c) return c;
        items.push_back(std::move(*c));
      }
      return New<ArrayObj>(std::move(items));
    }
    case Type::kMap:
    case Type::kImmutableMap: {
      ValueMap items;
      for (const auto& [k, e] : v.As<MapObj>()->items.entries()) {
        auto c = CopyValue(e, depth + 1);
        if (!c) return c;
        items.Set(k, std::move(*c));
      }
      return New<MapObj>(std::move(items));
    }
    case Type::kTime: return New<TimeObj>(v.As<TimeObj>()->t);
    case Type::kError: {
      auto c = CopyValue(v.As<ErrorObj>()->value, depth + 1);
      if (!c) return c;
      return New<ErrorObj>(std::move(*c));
    }
    case Type::kCompiledFunction: {
      auto* f = v.As<FunctionObj>();
      // The copy is a new object on the same proto, and its free list holds the same upvalue
      // values. The copy and the original therefore still read and write the same captured
      // variables.
      auto* c = new FunctionObj(f->proto);
      c->free = f->free;
      return Value::Obj(c);
    }
    case Type::kBuiltinFunction:
      // The reference's copy of a builtin keeps the function but not its name.
      return New<BuiltinObj>("", v.As<BuiltinObj>()->fn);
    case Type::kUserFunction: {
      auto* f = v.As<UserFunctionObj>();
      return New<UserFunctionObj>(f->name, f->fn);
    }
    case Type::kHost: {
      std::optional<Value> c = v.As<HostObject>()->Copy();
      // A host object that gives no copy yields undefined.
      return c ? std::move(*c) : Value();
    }
    default: return v;
  }
}

// Returns the i-th code point, counted in runes. With no cached table and i below both 64 and the
// byte length, the text is walked from the start. For "héllo", where é is two bytes, RuneAt(s, 2)
// steps to offsets 1 and then 3 and decodes 'l'. Otherwise a table of each rune's byte offset is
// built once, {0,1,3,4,5} for the same text, and kept in s.runes, so later lookups are a single
// index.
std::optional<int32_t> RuneAt(const StringObj& s, int64_t i) {
  if (i < 0) return std::nullopt;
  std::string_view text = s.view();
  // A string has no more runes than bytes, so an i at or past the byte length can never be found.
  // Such an i skips the walk, and the table check then rejects it.
  bool ascii_fast = s.runes == nullptr && static_cast<uint64_t>(i) < text.size();
  if (ascii_fast && i < 64) {
    // Short prefixes are cheaper to walk than to index.
    size_t off = 0;
    for (int64_t k = 0; k < i && off < text.size(); ++k) off += DecodeRune(text, off).size;
    // The walk stops early when the text runs out before i runes, which means i is past the last
    // rune.
    if (off >= text.size()) return std::nullopt;
    return DecodeRune(text, off).rune;
  }
  if (s.runes == nullptr) {
    auto r = std::make_unique<std::vector<uint32_t>>();
    for (size_t off = 0; off < text.size(); off += DecodeRune(text, off).size) r->push_back(static_cast<uint32_t>(off));
    // Counted with the string and given back with it (StringObj::Footprint).
    if (s.charged()) ChargeMemory(r->capacity() * sizeof(uint32_t));
    s.runes = std::move(r);
  }
  if (static_cast<uint64_t>(i) >= s.runes->size()) return std::nullopt;
  return DecodeRune(text, (*s.runes)[i]).rune;
}

// Negative or out-of-range positions read as undefined rather than failing, for arrays, strings
// and bytes alike, and a missing map key is also undefined. A wrong index type fails with
// ErrInvalidIndexType, and the caller words the message. Strings are indexed by rune. Bytes yield
// the unsigned byte as an int, so 0xFF gives 255.
base::Result<Value> IndexGet(const Value& x, const Value& index) {
  switch (x.type()) {
    case Type::kArray:
    case Type::kImmutableArray: {
      if (!index.Is(Type::kInt)) return base::Fail(ErrInvalidIndexType);
      const auto& items = x.As<ArrayObj>()->items;
      int64_t i = index.AsInt();
      if (i < 0 || static_cast<uint64_t>(i) >= items.size()) return Value();
      return items[i];
    }
    case Type::kMap:
    case Type::kImmutableMap: {
      const ValueMap& m = x.As<MapObj>()->items;
      if (index.Is(Type::kString)) {
        const Value* v = m.Find(StringOf(index));
        return v ? *v : Value();
      }
      // A non-string key is turned into its string form, so m[1] looks up the key "1". Undefined
      // has no conversion and fails.
      std::optional<std::string> key = ToStringConv(index);
      if (!key) return base::Fail(ErrInvalidIndexType);
      const Value* v = m.Find(*key);
      return v ? *v : Value();
    }
    case Type::kString: {
      if (!index.Is(Type::kInt)) return base::Fail(ErrInvalidIndexType);
      std::optional<int32_t> r = RuneAt(*x.As<StringObj>(), index.AsInt());
      return r ? Value::Char(*r) : Value();
    }
    case Type::kBytes: {
      if (!index.Is(Type::kInt)) return base::Fail(ErrInvalidIndexType);
      const std::string& b = x.As<BytesObj>()->b;
      int64_t i = index.AsInt();
      if (i < 0 || static_cast<uint64_t>(i) >= b.size()) return Value();
      return Value::Int(static_cast<unsigned char>(b[i]));
    }
    case Type::kError:
      // The only member that can be read from an error is "value".
      if (index.Is(Type::kString) && StringOf(index) == "value") return x.As<ErrorObj>()->value;
      return base::Fail(ErrInvalidIndexOnError);
    // Indexing undefined reads undefined instead of failing, so a chain over a missing part stays
    // undefined.
    case Type::kUndefined: return Value();
    case Type::kHost: {
      auto r = x.As<HostObject>()->IndexGet(index);
      if (!r) return base::Fail(r.error());
      return r->has_value() ? std::move(**r) : Value();
    }
    default: return base::Fail(ErrNotIndexable);
  }
}

// Only mutable arrays, mutable maps and host objects accept writes, and immutable kinds fall to
// ErrNotIndexAssignable. An array index goes through ToInt, so 1.7 writes at 1 and "2" writes at
// 2. Unlike a read, a write out of range fails.
base::Status IndexSet(const Value& x, const Value& index, const Value& v) {
  switch (x.type()) {
    case Type::kArray: {
      std::optional<int64_t> i = ToInt(index);
      if (!i) return base::Fail(ErrInvalidIndexType);
      auto& items = x.As<ArrayObj>()->items;
      if (*i < 0 || static_cast<uint64_t>(*i) >= items.size()) return base::Fail(ErrIndexOutOfBounds);
      items[*i] = v;
      return {};
    }
    case Type::kMap: {
      auto* map = x.As<MapObj>();
      if (index.Is(Type::kString)) {
        map->items.Set(StringOf(index), v);
      } else {
        std::optional<std::string> key = ToStringConv(index);
        if (!key) return base::Fail(ErrInvalidIndexType);
        map->items.Set(*key, v);
      }
      // Recount runs after every set, whether the key was new or replaced.
      map->Recount();
      return {};
    }
    case Type::kHost: return x.As<HostObject>()->IndexSet(index, v);
    default: return base::Fail(ErrNotIndexAssignable);
  }
}

namespace {

// The count is read as unsigned, so a negative count becomes huge and gives 0, just like a count
// of 64 or more. In C++ a shift by 64 or more would be undefined. The shift is done on uint64_t so
// bits moved into the sign are not signed overflow.
int64_t Shl(int64_t a, int64_t n) {
  auto u = static_cast<uint64_t>(n);
  return u >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) << u);
}
// For counts of 64 or more, the result is what a full arithmetic shift would leave: -1 for a
// negative a and 0 otherwise.
int64_t Shr(int64_t a, int64_t n) {
  auto u = static_cast<uint64_t>(n);
  return u >= 64 ? (a < 0 ? -1 : 0) : a >> u;
}

// Add, subtract and multiply run on uint64_t so overflow wraps instead of being undefined. For
// example, INT64_MAX + 1 gives INT64_MIN.
base::Result<Value> IntOp(Tok op, int64_t a, int64_t b) {
  auto ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  switch (op) {
    case Tok::kAdd: return Value::Int(static_cast<int64_t>(ua + ub));
    case Tok::kSub: return Value::Int(static_cast<int64_t>(ua - ub));
    case Tok::kMul: return Value::Int(static_cast<int64_t>(ua * ub));
    case Tok::kQuo:
      if (b == 0) return base::Fail(base::Error("integer divide by zero"));
      // INT64_MIN / -1 would overflow, so division by -1 is done as an unsigned negation, which
      // wraps INT64_MIN back to itself. The remainder by -1 is always 0 and is returned directly
      // for the same reason.
      if (b == -1) return Value::Int(static_cast<int64_t>(0 - ua));
      return Value::Int(a / b);
    case Tok::kRem:
      if (b == 0) return base::Fail(base::Error("integer divide by zero"));
      if (b == -1) return Value::Int(0);
      return Value::Int(a % b);
    case Tok::kAnd: return Value::Int(a & b);
    case Tok::kOr: return Value::Int(a | b);
    case Tok::kXor: return Value::Int(a ^ b);
    case Tok::kAndNot: return Value::Int(a & ~b);
    case Tok::kShl: return Value::Int(Shl(a, b));
    case Tok::kShr: return Value::Int(Shr(a, b));
    case Tok::kLess: return Value::Bool(a < b);
    case Tok::kLessEq: return Value::Bool(a <= b);
    case Tok::kGreater: return Value::Bool(a > b);
    case Tok::kGreaterEq: return Value::Bool(a >= b);
    default: return base::Fail(ErrInvalidOperator);
  }
}

// With a float on the left, a result that compares equal to it gives the left operand
// back, as the reference does (so 0.0 * -1.0 is 0, not -0); an int on the left does not.
base::Result<Value> FloatOp(Tok op, double a, double b, bool float_left) {
  // Only arithmetic and the four orderings are defined. %, the bit operators and the shifts on
  // floats fail with ErrInvalidOperator.
  double r;
  switch (op) {
    case Tok::kAdd: r = a + b; break;
    case Tok::kSub: r = a - b; break;
    case Tok::kMul: r = a * b; break;
    case Tok::kQuo: r = a / b; break;
    case Tok::kLess: return Value::Bool(a < b);
    case Tok::kLessEq: return Value::Bool(a <= b);
    case Tok::kGreater: return Value::Bool(a > b);
    case Tok::kGreaterEq: return Value::Bool(a >= b);
    default: return base::Fail(ErrInvalidOperator);
  }
  return Value::Float(float_left && r == a ? a : r);
}

// Char arithmetic wraps in 32 bits through uint32_t. With compare_only set, + and - break out to
// ErrInvalidOperator, leaving only the orderings.
base::Result<Value> CharOp(Tok op, int32_t a, int32_t b, bool compare_only) {
  auto ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  switch (op) {
    case Tok::kAdd:
      if (compare_only) break;
      return Value::Char(static_cast<int32_t>(ua + ub));
    case Tok::kSub:
      if (compare_only) break;
      return Value::Char(static_cast<int32_t>(ua - ub));
    case Tok::kLess: return Value::Bool(a < b);
    case Tok::kLessEq: return Value::Bool(a <= b);
    case Tok::kGreater: return Value::Bool(a > b);
    case Tok::kGreaterEq: return Value::Bool(a >= b);
    default: break;
  }
  return base::Fail(ErrInvalidOperator);
}

// Maps a three-way result (negative, zero or positive) onto an ordering operator. Any other
// operator, arithmetic included, fails.
base::Result<Value> Compare(Tok op, int c) {
  switch (op) {
    case Tok::kLess: return Value::Bool(c < 0);
    case Tok::kLessEq: return Value::Bool(c <= 0);
    case Tok::kGreater: return Value::Bool(c > 0);
    case Tok::kGreaterEq: return Value::Bool(c >= 0);
    default: return base::Fail(ErrInvalidOperator);
  }
}

}  // namespace

// Dispatches on the left type, then the right. int with float promotes the int to double. int with
// char narrows the int to 32 bits and gives a char, so 1 + 'a' is 'b'. Any pair without a rule
// breaks out to ErrInvalidOperator.
base::Result<Value> BinaryOp(Tok op, const Value& l, const Value& r) {
  switch (l.type()) {
    case Type::kInt:
      switch (r.type()) {
        case Type::kInt: return IntOp(op, l.AsInt(), r.AsInt());
        case Type::kFloat: return FloatOp(op, static_cast<double>(l.AsInt()), r.AsFloat(), false);
        case Type::kChar:
          if (op == Tok::kAdd || op == Tok::kSub || op == Tok::kLess || op == Tok::kLessEq ||
              op == Tok::kGreater || op == Tok::kGreaterEq) {
            return CharOp(op, static_cast<int32_t>(l.AsInt()), r.AsChar(), false);
          }
          break;
        default: break;
      }
      break;
    case Type::kFloat:
      if (r.Is(Type::kFloat)) return FloatOp(op, l.AsFloat(), r.AsFloat(), true);
      if (r.Is(Type::kInt)) return FloatOp(op, l.AsFloat(), static_cast<double>(r.AsInt()), true);
      break;
    case Type::kChar:
      if (r.Is(Type::kChar)) return CharOp(op, l.AsChar(), r.AsChar(), false);
      if (r.Is(Type::kInt)) return CharOp(op, l.AsChar(), static_cast<int32_t>(r.AsInt()), false);
      break;
    case Type::kString:
      if (op == Tok::kAdd) {
        // Built in its own block at once: no text in between.
        std::string held;
        auto more = AppendedText(r, held);
        if (!more) return base::Fail(more.error());
        std::string_view text = StringOf(l);
        // The combined size is checked before anything is allocated, so a concatenation past
        // kMaxStringSize fails without being built.
        if (text.size() + more->size() > kMaxStringSize) return base::Fail(ErrStringLimit);
        StringObj* sum = StringObj::Make(text, more->size());
        sum->Append(*more);
        return Value::Obj(sum);
      }
      // Strings are ordered by byte-wise compare, so "B" < "a".
      if (r.Is(Type::kString)) return Compare(op, StringOf(l).compare(StringOf(r)));
      break;
    case Type::kBytes:
      if (op == Tok::kAdd && r.Is(Type::kBytes)) {
        std::string b = l.As<BytesObj>()->b + r.As<BytesObj>()->b;
        if (b.size() > kMaxStringSize) return base::Fail(ErrBytesLimit);
        return New<BytesObj>(std::move(b));
      }
      break;
    case Type::kArray:
    case Type::kImmutableArray:
      // Both sides must have the same mutability, so array + immutable-array has no rule and
      // fails.
      if (op == Tok::kAdd && r.type() == l.type()) {
        const auto& b = r.As<ArrayObj>()->items;
        // Adding an empty array to a mutable array returns the left array object itself, not a
        // copy.
        if (b.empty() && l.Is(Type::kArray)) return l;
        std::vector<Value> items = l.As<ArrayObj>()->items;
        items.insert(items.end(), b.begin(), b.end());
        return New<ArrayObj>(std::move(items));
      }
      break;
    case Type::kTime: {
      const TimeValue& t = l.As<TimeObj>()->t;
      if (r.Is(Type::kInt) && (op == Tok::kAdd || op == Tok::kSub)) {
        int64_t n = r.AsInt();
        // Subtraction negates n through unsigned arithmetic, so an n of INT64_MIN does not
        // overflow.
        return New<TimeObj>(TimeAdd(t, op == Tok::kAdd ? n : static_cast<int64_t>(0 - static_cast<uint64_t>(n))));
      }
      if (r.Is(Type::kTime)) {
        // time - time gives an int from TimeSub. Any other operator on two times is an ordering
        // through Compare.
        if (op == Tok::kSub) return Value::Int(TimeSub(t, r.As<TimeObj>()->t));
        return Compare(op, TimeCompare(t, r.As<TimeObj>()->t));
      }
      break;
    }
    case Type::kHost: return l.As<HostObject>()->BinaryOp(op, r);
    default: break;
  }
  return base::Fail(ErrInvalidOperator);
}

// The view points either into v's string object or into held, so the caller must keep both alive
// while using it. Non-strings use the String form. So s + "x" appends x, but s + ["x"] appends
// ["x"] with its quotes.
base::Result<std::string_view> AppendedText(const Value& v, std::string& held) {
  if (v.Is(Type::kString)) return StringOf(v);
  if (auto st = AppendStringForm(held, v); !st) return base::Fail(st.error());
  return std::string_view(held);
}

// A string converts to its own text without quotes, unlike StringForm. Undefined, and any value
// whose String form fails, gives nothing.
std::optional<std::string> ToStringConv(const Value& v) {
  if (v.Is(Type::kString)) return std::string(StringOf(v));
  if (v.IsUndefined()) return std::nullopt;
  auto s = StringForm(v);
  if (!s) return std::nullopt;
  return std::move(*s);
}

std::optional<int64_t> ParseDecimalInt(std::string_view s) {
  auto v = GoParseInt(s, 10, 64);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<double> ParseGoFloat(std::string_view s) {
  auto v = GoParseFloat(s, 64);
  if (!v) return std::nullopt;
  return *v;
}

// NaN and floats outside int64's range become INT64_MIN instead of failing. In-range floats
// truncate toward zero, so -2.9 gives -2. Both bounds are exactly 2^63 as a double, so -2^63
// itself still converts. Strings parse only as base-10 integers.
std::optional<int64_t> ToInt(const Value& v) {
  switch (v.type()) {
    case Type::kInt: return v.AsInt();
    case Type::kFloat: {
      double f = v.AsFloat();
      if (std::isnan(f) || f >= 9223372036854775808.0 || f < -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
      }
      return static_cast<int64_t>(f);
    }
    case Type::kChar: return v.AsChar();
    case Type::kBool: return v.AsBool() ? 1 : 0;
    case Type::kString: return ParseDecimalInt(StringOf(v));
    default: return std::nullopt;
  }
}

// Unlike ToInt, bools and chars do not convert to float.
std::optional<double> ToFloat(const Value& v) {
  switch (v.type()) {
    case Type::kInt: return static_cast<double>(v.AsInt());
    case Type::kFloat: return v.AsFloat();
    case Type::kString: return ParseGoFloat(StringOf(v));
    default: return std::nullopt;
  }
}

std::optional<int32_t> ToChar(const Value& v) {
  switch (v.type()) {
    // The int is narrowed to 32 bits, so 4294967393 (2^32 + 97) gives 97.
    case Type::kInt: return static_cast<int32_t>(v.AsInt());
    case Type::kChar: return v.AsChar();
    default: return std::nullopt;
  }
}

std::optional<std::string> ToBytes(const Value& v) {
  if (v.Is(Type::kBytes)) return v.As<BytesObj>()->b;
  if (v.Is(Type::kString)) return std::string(StringOf(v));
  return std::nullopt;
}

std::optional<TimeValue> ToTime(const Value& v) {
  if (v.Is(Type::kTime)) return v.As<TimeObj>()->t;
  // An int is handed to LocalTime.
  if (v.Is(Type::kInt)) return LocalTime(v.AsInt());
  return std::nullopt;
}

// The new container copies the items but shares every element, so nested arrays inside it stay
// mutable. Values that are already immutable, and all other kinds, come back unchanged.
Value MakeImmutable(const Value& v) {
  if (v.Is(Type::kArray)) return New<ArrayObj>(v.As<ArrayObj>()->items, true);
  if (v.Is(Type::kMap)) return New<MapObj>(v.As<MapObj>()->items, true);
  return v;
}

}  // namespace tengo
