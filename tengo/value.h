#pragma once

// Values of the script language. A Value is 16 bytes: ints, floats, chars, bools and
// undefined live inside it; everything else is a reference-counted Object on the heap.
// Reference counts are not atomic: the values of one run belong to one thread (every run
// builds its own state; see script.h).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace tengo {

enum class Type : uint8_t {
  kUndefined,
  kBool,
  kInt,
  kFloat,
  kChar,
  // heap kinds
  kString,
  kBytes,
  kArray,
  kImmutableArray,
  kMap,
  kImmutableMap,
  kTime,
  kError,
  kCompiledFunction,
  kBuiltinFunction,
  kUserFunction,
  kHost,
  kIterator,  // internal: for-in state
  kUpvalue,   // internal: a captured variable
};

class Object;
class Value;

// The objects made while a Heap is current on a thread, so that the cycles reference
// counting cannot free (a closure that calls itself, a map holding itself) are found and
// freed. One Heap belongs to one run; see heap.h.
class Heap;

// What the objects of one run hold, in bytes, and the most they may hold (see Heap). The
// count is approximate (each object's block and the storage its text or elements take)
// but follows every value the run makes and frees.
struct MemoryCount {
  int64_t used = 0;
  int64_t limit = std::numeric_limits<int64_t>::max();
  // How many bytes more may be counted.
  [[nodiscard]] size_t Room() const {
    return static_cast<size_t>(used <= 0 ? limit : used >= limit ? 0 : limit - used);
  }
};

namespace memory_internal {
// The count of the run going on on this thread; null outside a run (set by Heap::Scope).
extern constinit thread_local MemoryCount* current;
}  // namespace memory_internal

// What an object costs beyond the storage of its text or elements: its block and the
// allocator's bookkeeping, roughly.
inline constexpr size_t kObjectCost = 64;

// Counts `bytes` more for the run going on on this thread; true when counted (false
// outside a run). Past the run's bound it counts nothing and throws std::bad_alloc, which
// ends the run with "out of memory".
inline bool ChargeMemory(size_t bytes) {
  MemoryCount* m = memory_internal::current;
  if (m == nullptr) return false;
  if (bytes > m->Room()) throw std::bad_alloc();
  m->used += static_cast<int64_t>(bytes);
  return true;
}

// Gives back `bytes` counted before.
inline void CreditMemory(size_t bytes) {
  if (MemoryCount* m = memory_internal::current) m->used -= static_cast<int64_t>(bytes);
}

// Whether the run going on on this thread may still hold `bytes` more (always outside a
// run): for host functions that read or build large data before it becomes a value.
[[nodiscard]] inline bool HasMemoryRoom(size_t bytes) {
  MemoryCount* m = memory_internal::current;
  return m == nullptr || bytes <= m->Room();
}

// Throws std::bad_alloc when the run may not hold `bytes` more.
inline void RequireMemoryRoom(size_t bytes) {
  if (!HasMemoryRoom(bytes)) throw std::bad_alloc();
}

// Calls `visit` for every Value an object holds that the collector should follow.
using Visitor = void (*)(Value& v, void* ctx);

// A heap value with its reference count. Objects that hold no Values the collector can
// follow (strings, bytes, times, native functions) derive from Object itself; the others
// from CollectedObject, which the current Heap tracks.
class Object {
 public:
  // Counted against the run's memory (strings count their whole block in StringObj::Make).
  explicit Object(Type t) : type_(t) {
    if (t != Type::kString) charged_ = ChargeMemory(kObjectCost);
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  // The Values this object holds, for the cycle collector. Kinds that hold none, or whose
  // contents the collector cannot see (host objects), keep the default.
  virtual void VisitChildren(Visitor, void*) {}
  // Drops every Value this object holds (to break a cycle before freeing).
  virtual void ClearChildren() {}

  [[nodiscard]] Type type() const { return type_; }
  void Retain() { ++refs_; }
  void Release() {
    if (--refs_ == 0) Free(this);
  }
  [[nodiscard]] uint32_t refs() const { return refs_; }
  // True for a CollectedObject.
  [[nodiscard]] bool collected() const { return collected_; }
  // True when the object was made during a run and counts against its memory.
  [[nodiscard]] bool charged() const { return charged_; }

 protected:
  void set_type(Type t) { type_ = t; }
  void set_charged(bool charged) { charged_ = charged; }

 private:
  // Deletes `o`. Objects its destructor lets go of are deleted afterwards, one after
  // another, so that freeing a value nested a million levels deep does not recurse.
  static void Free(Object* o);
  // Gives back what `o` counted against the run's memory, then deletes it.
  static void Delete(Object* o);

  friend class Heap;
  friend class CollectedObject;
  Type type_;
  bool collected_ = false;  // a CollectedObject
  bool charged_ = false;
  uint32_t refs_ = 0;
};

// An object that may be part of a reference cycle: it joins the Heap current on its
// thread when made, so that Heap::Collect can find it.
class CollectedObject : public Object {
 public:
  explicit CollectedObject(Type t);
  ~CollectedObject() override;

 private:
  friend class Heap;
  Heap* heap_ = nullptr;
  CollectedObject* prev_ = nullptr;
  CollectedObject* next_ = nullptr;
  int64_t gc_refs_ = 0;
};

class Value {
 public:
  Value() : type_(Type::kUndefined), i_(0) {}
  static Value Int(int64_t v) { Value x; x.type_ = Type::kInt; x.i_ = v; return x; }
  static Value Float(double v) { Value x; x.type_ = Type::kFloat; x.f_ = v; return x; }
  static Value Char(int32_t v) { Value x; x.type_ = Type::kChar; x.i_ = v; return x; }
  static Value Bool(bool v) { Value x; x.type_ = Type::kBool; x.i_ = v; return x; }
  // Takes a new reference to `o` (which may be freshly allocated with refcount 0).
  static Value Obj(Object* o) {
    Value x;
    x.type_ = o->type();
    x.o_ = o;
    o->Retain();
    return x;
  }

  Value(const Value& v) : type_(v.type_), i_(v.i_) {
    if (IsHeap()) o_->Retain();
  }
  Value(Value&& v) noexcept : type_(v.type_), i_(v.i_) { v.type_ = Type::kUndefined; }
  Value& operator=(const Value& v) {
    if (v.IsHeap()) v.o_->Retain();
    if (IsHeap()) o_->Release();
    type_ = v.type_;
    i_ = v.i_;
    return *this;
  }
  Value& operator=(Value&& v) noexcept {
    if (this != &v) {
      if (IsHeap()) o_->Release();
      type_ = v.type_;
      i_ = v.i_;
      v.type_ = Type::kUndefined;
    }
    return *this;
  }
  ~Value() {
    if (IsHeap()) o_->Release();
  }

  // For the VM's free stack slots and other places known to hold no reference: these
  // overwrite without releasing what was there.
  void InitCopy(const Value& v) {
    type_ = v.type_;
    i_ = v.i_;
    if (IsHeap()) o_->Retain();
  }
  void InitMove(Value& v) {
    type_ = v.type_;
    i_ = v.i_;
    v.type_ = Type::kUndefined;
  }
  void SetUndefined() { type_ = Type::kUndefined; }
  void SetInt(int64_t v) {
    type_ = Type::kInt;
    i_ = v;
  }
  void SetBool(bool v) {
    type_ = Type::kBool;
    i_ = v;
  }
  // Lets go of a reference, if any; the value is then one that holds none.
  void Drop() {
    if (IsHeap()) {
      Object* o = o_;
      type_ = Type::kUndefined;
      o->Release();
    }
  }

  [[nodiscard]] Type type() const { return type_; }
  [[nodiscard]] bool IsHeap() const { return type_ >= Type::kString; }
  [[nodiscard]] bool IsUndefined() const { return type_ == Type::kUndefined; }
  [[nodiscard]] bool Is(Type t) const { return type_ == t; }

  [[nodiscard]] int64_t AsInt() const { return i_; }
  [[nodiscard]] double AsFloat() const { return f_; }
  [[nodiscard]] int32_t AsChar() const { return static_cast<int32_t>(i_); }
  [[nodiscard]] bool AsBool() const { return i_ != 0; }
  [[nodiscard]] Object* AsObject() const { return o_; }
  template <class T>
  [[nodiscard]] T* As() const {
    return static_cast<T*>(o_);
  }

 private:
  Type type_;
  union {
    int64_t i_;
    double f_;
    Object* o_;
  };
};

}  // namespace tengo
