/*
 * Out-of-line members of the small-buffer list. Copying builds the values one by one, moving hands
 * over heap room or moves the inline values, and allocation goes through std::allocator.
 */
#include "base/db/params.h"

#include <algorithm>
#include <memory>

namespace base::db {

Params::Params(const Params& other) {
  reserve(other.size_);
  for (const Value& v : other) emplace_back(v);
}

Params::Params(Params&& other) noexcept { take(other); }

void Params::take(Params& other) noexcept {
  // Heap room changes hands as a pointer, with no value touched. Inline values live inside
  // `other`, so they must be moved one at a time.
  if (other.onHeap()) {
    // The heap room changes hands.
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = other.inlineData();
    other.size_ = 0;
    other.capacity_ = kInline;
    return;
  }
  for (Value& v : other) emplace_back(std::move(v));
  other.clear();
}

Params& Params::operator=(const Params& other) {
  if (this != &other) {
    // Copies first and then moves in, so a throwing copy leaves this unchanged.
    Params copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Params& Params::operator=(Params&& other) noexcept {
  if (this != &other) {
    clear();
    // take needs this to be empty and inline.
    release();
    take(other);
  }
  return *this;
}

Params::~Params() {
  clear();
  release();
}

void Params::clear() {
  std::destroy(begin(), end());
  size_ = 0;
}

void Params::release() {
  if (onHeap()) {
    deallocate(data_, capacity_);
    data_ = inlineData();
    capacity_ = kInline;
  }
}

Value* Params::allocate(size_t n) { return std::allocator<Value>().allocate(n); }

void Params::deallocate(Value* room, size_t n) { std::allocator<Value>().deallocate(room, n); }

void Params::moveTo(Value* room, size_t n) {
  // Callers pass room for at least size() values.
  std::uninitialized_move(begin(), end(), room);
  std::destroy(begin(), end());
  if (onHeap()) deallocate(data_, capacity_);
  data_ = room;
  capacity_ = n;
}

Error WrongValueCount(size_t wanted, size_t got) {
  return Errorf("sql: expected {} arguments, got {}", wanted, got);
}

bool operator==(const Params& a, const Params& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace base::db
