/*
 * Makes and updates the heap objects. A string lives in one block that holds its header, text,
 * closing NUL and spare room, and that block is charged to the run's memory before it is
 * allocated. CountedBytes reports what each kind charged, so that amount can be credited back.
 * ValueMap keeps insertion order, searching linearly up to kIndexFrom entries and through a hash
 * index beyond that.
 */
#include "tengo/objects.h"

#include <cstring>
#include <limits>
#include <new>

#include "tengo/errors.h"

namespace tengo {

StringObj* StringObj::Make(std::string_view s, size_t room) {
  constexpr size_t kLimit = std::numeric_limits<uint32_t>::max();
  // Size and room are stored as uint32_t, so each must fit and so must their sum; testing room
  // against kLimit - s.size() cannot overflow the way s.size() + room could.
  if (s.size() > kLimit || room > kLimit - s.size()) throw std::bad_alloc();
  // A 5-byte string with room 3 takes sizeof(StringObj) + 9 bytes, the same figure Footprint
  // reports while runes is empty.
  const size_t size = sizeof(StringObj) + s.size() + 1 + room;
  // Counted before the block is taken, so a string past the run's bound is never made.
  const bool charged = ChargeMemory(size);
  void* block;
  try {
    block = ::operator new(size);
  } catch (...) {
    // A charge already taken is given back, so a failed allocation leaves the run's count as it
    // was.
    if (charged) CreditMemory(size);
    throw;
  }
  auto* str = new (block) StringObj(static_cast<uint32_t>(s.size()), static_cast<uint32_t>(room));
  str->set_charged(charged);
  if (!s.empty()) std::memcpy(str->data(), s.data(), s.size());
  str->data()[s.size()] = '\0';
  return str;
}

// Room moves into size, so the block's total and Footprint stay the same: appending 2 bytes to
// size 5, room 3 gives size 7, room 1.
bool StringObj::Append(std::string_view more) {
  if (more.size() > room_) return false;
  std::memcpy(data() + size_, more.data(), more.size());
  size_ += static_cast<uint32_t>(more.size());
  room_ -= static_cast<uint32_t>(more.size());
  data()[size_] = '\0';
  runes.reset();
  return true;
}

size_t CountedBytes(const Object& o) {
  switch (o.type()) {
    case Type::kString: return static_cast<const StringObj&>(o).Footprint();
    case Type::kBytes: return kObjectCost + static_cast<const BytesObj&>(o).storage.counted();
    case Type::kArray:
    case Type::kImmutableArray: return kObjectCost + static_cast<const ArrayObj&>(o).storage.counted();
    case Type::kMap:
    case Type::kImmutableMap: return kObjectCost + static_cast<const MapObj&>(o).storage.counted();
    default: return kObjectCost;
  }
}

ptrdiff_t ValueMap::Position(std::string_view key) const {
  if (index_) {
    auto it = index_->find(key);
    return it == index_->end() ? -1 : static_cast<ptrdiff_t>(it->second);
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first == key) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

void ValueMap::Reindex() {
  index_.reset();
  if (entries_.size() <= kIndexFrom) return;
  index_ = std::make_unique<Index>();
  index_->reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, static_cast<uint32_t>(i));
}

const Value* ValueMap::Find(std::string_view key) const {
  ptrdiff_t at = Position(key);
  return at < 0 ? nullptr : &entries_[at].second;
}

void ValueMap::Set(std::string_view key, Value v) {
  ptrdiff_t at = Position(key);
  if (at >= 0) {
    entries_[at].second = std::move(v);
    return;
  }
  entries_.emplace_back(std::string(key), std::move(v));
  // Only a new key adds storage: a 20-byte key counts 21 bytes, and a key of 15 bytes or fewer
  // counts none.
  long_key_bytes_ += LongKeyBytes(key);
  if (index_) {
    index_->emplace(std::string(key), static_cast<uint32_t>(entries_.size() - 1));
  } else if (entries_.size() > kIndexFrom) {
    Reindex();
  }
}

// Erasing shifts later positions down by one, so the index is rebuilt rather than patched, and it
// is dropped if the map fell to kIndexFrom entries.
void ValueMap::Erase(std::string_view key) {
  ptrdiff_t at = Position(key);
  if (at < 0) return;
  long_key_bytes_ -= LongKeyBytes(entries_[at].first);
  entries_.erase(entries_.begin() + at);
  if (index_) Reindex();
}

base::Result<Value> HostObject::BinaryOp(Tok, const Value&) { return base::Fail(ErrInvalidOperator); }

bool HostObject::Equals(const Value& other) const {
  return other.IsHeap() && other.AsObject() == this;
}

base::Result<std::optional<Value>> HostObject::IndexGet(const Value&) {
  return base::Fail(ErrNotIndexable);
}

base::Status HostObject::IndexSet(const Value&, const Value&) {
  return base::Fail(ErrNotIndexAssignable);
}

base::Result<std::optional<Value>> HostObject::Call(std::span<const Value>) {
  return base::Fail(ErrNotImplemented);
}

}  // namespace tengo
