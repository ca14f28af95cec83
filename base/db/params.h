#pragma once

// The values of one statement's "?" placeholders, in order:
//
//   db.Exec("UPDATE message SET state = ? WHERE id = ?", {int64_t{8}, id});
//
// A list of Values like a std::vector (size, [], iteration, reserve, push_back, emplace_back),
// with room for a few values inside the object itself, so that the one to four values of most
// statements cost no allocation. A braced list builds each value in place from its argument,
// without a copy.
//
// A plain value type: copy it, move it; used by one thread at a time.

#include <concepts>
#include <cstddef>
#include <new>
#include <utility>

#include "base/db/value.h"
#include "base/error.h"

namespace base::db {

class Params {
 public:
  static constexpr size_t kInline = 4;

  Params() noexcept = default;
  // One value from each argument, made in place.
  template <class... A>
    requires(sizeof...(A) > 0 && (std::constructible_from<Value, A &&> && ...))
  Params(A&&... values) {  // NOLINT: implicit, for braced lists
    reserve(sizeof...(A));
    (emplace_back(std::forward<A>(values)), ...);
  }
  Params(const Params& other);
  Params(Params&& other) noexcept;
  Params& operator=(const Params& other);
  Params& operator=(Params&& other) noexcept;
  ~Params();

  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] const Value& operator[](size_t i) const { return data_[i]; }
  [[nodiscard]] Value& operator[](size_t i) { return data_[i]; }
  [[nodiscard]] const Value* begin() const { return data_; }
  [[nodiscard]] const Value* end() const { return data_ + size_; }
  [[nodiscard]] Value* begin() { return data_; }
  [[nodiscard]] Value* end() { return data_ + size_; }

  void reserve(size_t n) {
    if (n > capacity_) moveTo(allocate(n), n);
  }
  template <class... A>
  Value& emplace_back(A&&... args) {
    if (size_ < capacity_) return *new (data_ + size_++) Value(std::forward<A>(args)...);
    // Made in the new room before the values move there, as `args` may refer to one of them.
    const size_t n = capacity_ * 2;
    Value* room = allocate(n);
    Value* made;
    try {
      made = new (room + size_) Value(std::forward<A>(args)...);
    } catch (...) {
      deallocate(room, n);
      throw;
    }
    moveTo(room, n);
    ++size_;
    return *made;
  }
  template <class V>
  void push_back(V&& v) {
    emplace_back(std::forward<V>(v));
  }
  void clear();

  friend bool operator==(const Params& a, const Params& b);

 private:
  Value* inlineData() { return std::launder(reinterpret_cast<Value*>(inline_)); }
  [[nodiscard]] bool onHeap() const { return capacity_ > kInline; }
  static Value* allocate(size_t n);
  static void deallocate(Value* room, size_t n);
  // The values move to `room`, of `n` values, which this owns from now on.
  void moveTo(Value* room, size_t n);
  // Frees the heap room, if any, and goes back to the inline room; only when empty.
  void release();
  // The values of `other`, which is left empty; only when this is empty and inline.
  void take(Params& other) noexcept;

  Value* data_ = inlineData();
  size_t size_ = 0;
  size_t capacity_ = kInline;
  alignas(Value) std::byte inline_[kInline * sizeof(Value)];
};

// The error of a statement given `got` values for its `wanted` placeholders. Out of line and
// cold, away from the statement paths that check for it.
[[nodiscard, gnu::cold, gnu::noinline]] Error WrongValueCount(size_t wanted, size_t got);

}  // namespace base::db
