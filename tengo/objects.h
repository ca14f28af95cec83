#pragma once

// The heap kinds of values: strings, bytes, arrays, maps, errors, times, host functions,
// and the base class host objects derive from. Objects are created with `new` and owned
// by the Values that refer to them (see value.h); New<T>(...) makes the first Value.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "tengo/token.h"
#include "tengo/value.h"

namespace tengo {

template <class T, class... Args>
[[nodiscard]] Value New(Args&&... args) {
  return Value::Obj(new T(std::forward<Args>(args)...));
}

// The storage of a kind whose size changes (bytes, arrays, maps) as counted against the
// run's memory, beside kObjectCost: updated when the object is made and after it grows or
// shrinks in place, and given back when it goes (CountedBytes).
class StorageCount {
 public:
  // Counts `now` bytes instead of what was counted before; throws std::bad_alloc past the
  // run's bound, leaving the count as it was.
  void Update(const Object& owner, size_t now) {
    if (now == counted_ || !owner.charged() || memory_internal::current == nullptr) return;
    if (now > counted_) {
      ChargeMemory(now - counted_);
    } else {
      CreditMemory(counted_ - now);
    }
    counted_ = now;
  }
  [[nodiscard]] size_t counted() const { return counted_; }

 private:
  size_t counted_ = 0;
};

// A string's bytes follow its header in the same block: one allocation per string, the
// fewest pages touched for the many short strings scripts make. Strings are immutable,
// except that the VM may append to one no one else can see (see Append).
class StringObj final : public Object {
 public:
  // A new string holding `s`, with room for `room` more bytes to be appended in place.
  // Throws std::bad_alloc beyond what a string may hold.
  static StringObj* Make(std::string_view s, size_t room = 0);
  static void operator delete(void* p) { ::operator delete(p); }

  // The bytes counted against the run's memory for this string.
  [[nodiscard]] size_t Footprint() const {
    return sizeof(StringObj) + size_ + room_ + 1 + (runes ? runes->capacity() * sizeof(uint32_t) : 0);
  }

  [[nodiscard]] std::string_view view() const { return {data(), size_}; }
  // Appends in place when the block has room; false (and nothing changed) otherwise.
  bool Append(std::string_view more);

  // Code point starts, built on the first index by position.
  mutable std::unique_ptr<std::vector<uint32_t>> runes;

 private:
  StringObj(uint32_t size, uint32_t room) : Object(Type::kString), size_(size), room_(room) {}
  [[nodiscard]] char* data() const { return reinterpret_cast<char*>(const_cast<StringObj*>(this) + 1); }

  uint32_t size_;
  uint32_t room_;  // bytes free after the text (beyond its closing NUL)
};

class BytesObj final : public Object {
 public:
  explicit BytesObj(std::string b) : Object(Type::kBytes), b(std::move(b)) { Recount(); }
  void Recount() { storage.Update(*this, b.capacity()); }
  std::string b;
  StorageCount storage;
};

class ArrayObj final : public CollectedObject {
 public:
  explicit ArrayObj(std::vector<Value> items, bool immutable = false)
      : CollectedObject(immutable ? Type::kImmutableArray : Type::kArray), items(std::move(items)) {
    Recount();
  }
  void VisitChildren(Visitor visit, void* ctx) override {
    for (Value& v : items) visit(v, ctx);
  }
  void ClearChildren() override { items.clear(); }
  // After `items` grew or shrank in place.
  void Recount() { storage.Update(*this, items.capacity() * sizeof(Value)); }
  std::vector<Value> items;
  StorageCount storage;
};

// String keys to values, iterated in insertion order. Small maps (most of a script's)
// are searched linearly; a hash index is built once a map grows past kIndexFrom keys.
class ValueMap {
 public:
  ValueMap() = default;
  ValueMap(ValueMap&&) noexcept = default;
  ValueMap& operator=(ValueMap&&) noexcept = default;
  ValueMap(const ValueMap& other) : entries_(other.entries_), long_key_bytes_(other.long_key_bytes_) { Reindex(); }
  ValueMap& operator=(const ValueMap& other) {
    entries_ = other.entries_;
    long_key_bytes_ = other.long_key_bytes_;
    Reindex();
    return *this;
  }

  [[nodiscard]] size_t size() const { return entries_.size(); }
  // The storage the entries, their keys and the index take, roughly.
  [[nodiscard]] size_t Footprint() const {
    return entries_.capacity() * sizeof(entries_[0]) + long_key_bytes_ + (index_ ? entries_.size() * 64 : 0);
  }
  [[nodiscard]] const Value* Find(std::string_view key) const;
  void Set(std::string_view key, Value v);
  void Erase(std::string_view key);
  [[nodiscard]] const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }
  void VisitValues(Visitor visit, void* ctx) {
    for (auto& e : entries_) visit(e.second, ctx);
  }
  void Clear() {
    entries_.clear();
    index_.reset();
    long_key_bytes_ = 0;
  }

  static constexpr size_t kIndexFrom = 8;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Index = std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>>;

  // The position of `key` in entries_, or -1.
  [[nodiscard]] ptrdiff_t Position(std::string_view key) const;
  void Reindex();

  // The heap bytes of a key that does not fit in the string itself.
  static size_t LongKeyBytes(std::string_view key) { return key.size() > 15 ? key.size() + 1 : 0; }

  std::vector<std::pair<std::string, Value>> entries_;
  std::unique_ptr<Index> index_;  // only for maps of more than kIndexFrom keys
  size_t long_key_bytes_ = 0;     // the keys' heap storage (index keys counted again)
};

class MapObj final : public CollectedObject {
 public:
  explicit MapObj(ValueMap items = {}, bool immutable = false)
      : CollectedObject(immutable ? Type::kImmutableMap : Type::kMap), items(std::move(items)) {
    Recount();
  }
  void VisitChildren(Visitor visit, void* ctx) override { items.VisitValues(visit, ctx); }
  void ClearChildren() override { items.Clear(); }
  // After `items` changed in place.
  void Recount() { storage.Update(*this, items.Footprint()); }
  ValueMap items;
  StorageCount storage;
};

class ErrorObj final : public CollectedObject {
 public:
  explicit ErrorObj(Value value) : CollectedObject(Type::kError), value(std::move(value)) {}
  void VisitChildren(Visitor visit, void* ctx) override { visit(value, ctx); }
  void ClearChildren() override { value = tengo::Value(); }
  Value value;
};

// An instant with the zone it is shown in.
struct TimeValue {
  int64_t sec = -62135596800;  // seconds since the Unix epoch; the default is Go's zero time
  int32_t nsec = 0;
  int32_t offset = 0;       // seconds east of UTC
  std::string zone = "UTC";  // abbreviation
  // The location as Go names it: "UTC", "Local" (or the TZ name), an IANA name, or the
  // name of a fixed zone ("" when it is known only by its offset).
  std::string location = "UTC";
  // True when offset and abbreviation follow the location's rules (and change with the
  // instant); false for UTC and fixed zones.
  bool ruled = false;
};

class TimeObj final : public Object {
 public:
  explicit TimeObj(TimeValue t) : Object(Type::kTime), t(std::move(t)) {}
  TimeValue t;
};

// A host function: a name (type name "user-function:NAME") and a callable that receives
// every argument given. An error answer ends the run (sentinels are translated, errors.h).
using HostFunction = std::function<base::Result<Value>(std::span<const Value> args)>;

class UserFunctionObj final : public Object {
 public:
  UserFunctionObj(std::string name, HostFunction fn)
      : Object(Type::kUserFunction), name(std::move(name)), fn(std::move(fn)) {}
  std::string name;
  HostFunction fn;
};

// For-in over a host object: Next advances (false when done), Key and Value read the
// current element.
class HostIterator {
 public:
  virtual ~HostIterator() = default;
  virtual bool Next() = 0;
  virtual tengo::Value Key() = 0;
  virtual tengo::Value Value() = 0;
};

// The base of host object kinds. Every operation has the default the interpreter
// expects; a kind overrides what it supports. Answers are used as LANGUAGE.md 15 says:
// sentinel errors (errors.h) become the interpreter's texts, other errors end the run
// with their own text. Called only from the thread that runs the script.
class HostObject : public CollectedObject {
 public:
  HostObject() : CollectedObject(Type::kHost) {}

  [[nodiscard]] virtual std::string TypeName() const = 0;
  [[nodiscard]] virtual std::string String() const = 0;
  // Called for every binary operator but == != && || when the object is on the left.
  virtual base::Result<Value> BinaryOp(Tok op, const Value& right);
  [[nodiscard]] virtual bool IsFalsy() const { return false; }
  // The default is identity.
  [[nodiscard]] virtual bool Equals(const Value& other) const;
  // Nothing: copy(x) gives undefined.
  [[nodiscard]] virtual std::optional<Value> Copy() const { return std::nullopt; }
  // Nothing reads as undefined.
  virtual base::Result<std::optional<Value>> IndexGet(const Value& index);
  virtual base::Status IndexSet(const Value& index, const Value& value);
  [[nodiscard]] virtual bool CanIterate() const { return false; }
  virtual std::unique_ptr<HostIterator> Iterate() { return nullptr; }
  [[nodiscard]] virtual bool CanCall() const { return false; }
  virtual base::Result<std::optional<Value>> Call(std::span<const Value> args);
};

[[nodiscard]] inline Value NewString(std::string_view s) { return Value::Obj(StringObj::Make(s)); }

// The bytes counted against the run's memory for `o` (kObjectCost and its storage), given
// back when it is freed.
[[nodiscard]] size_t CountedBytes(const Object& o);
[[nodiscard]] inline std::string_view StringOf(const Value& v) { return v.As<StringObj>()->view(); }

}  // namespace tengo
