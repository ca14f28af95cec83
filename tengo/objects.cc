#include "tengo/objects.h"

#include "tengo/errors.h"

namespace tengo {

const Value* ValueMap::Find(std::string_view key) const {
  auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void ValueMap::Set(std::string_view key, Value v) {
  auto [it, inserted] = index_.try_emplace(std::string(key), static_cast<uint32_t>(entries_.size()));
  if (inserted) {
    entries_.emplace_back(std::string(key), std::move(v));
  } else {
    entries_[it->second].second = std::move(v);
  }
}

void ValueMap::Erase(std::string_view key) {
  auto it = index_.find(std::string(key));
  if (it == index_.end()) return;
  uint32_t at = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + at);
  for (auto& [k, i] : index_) {
    if (i > at) --i;
  }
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
