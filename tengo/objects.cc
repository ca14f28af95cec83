#include "tengo/objects.h"

#include <cstring>
#include <limits>
#include <new>

#include "tengo/errors.h"

namespace tengo {

StringObj* StringObj::Make(std::string_view s, size_t room) {
  constexpr size_t kLimit = std::numeric_limits<uint32_t>::max();
  if (s.size() > kLimit || room > kLimit - s.size()) throw std::bad_alloc();
  void* block = ::operator new(sizeof(StringObj) + s.size() + 1 + room);
  auto* str = new (block) StringObj(static_cast<uint32_t>(s.size()), static_cast<uint32_t>(room));
  if (!s.empty()) std::memcpy(str->data(), s.data(), s.size());
  str->data()[s.size()] = '\0';
  return str;
}

bool StringObj::Append(std::string_view more) {
  if (more.size() > room_) return false;
  std::memcpy(data() + size_, more.data(), more.size());
  size_ += static_cast<uint32_t>(more.size());
  room_ -= static_cast<uint32_t>(more.size());
  data()[size_] = '\0';
  runes.reset();
  return true;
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
  if (index_) {
    index_->emplace(std::string(key), static_cast<uint32_t>(entries_.size() - 1));
  } else if (entries_.size() > kIndexFrom) {
    Reindex();
  }
}

void ValueMap::Erase(std::string_view key) {
  ptrdiff_t at = Position(key);
  if (at < 0) return;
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
