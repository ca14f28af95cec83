#include "tengo/iterator.h"

#include "tengo/unicode.h"

namespace tengo {

std::unique_ptr<IteratorObj> IteratorObj::For(const Value& v) {
  std::unique_ptr<IteratorObj> it(new IteratorObj());
  it->target_ = v;
  switch (v.type()) {
    case Type::kUndefined: it->kind_ = Kind::kEmpty; break;
    case Type::kArray:
    case Type::kImmutableArray:
      it->kind_ = Kind::kArray;
      it->len_ = v.As<ArrayObj>()->items.size();
      break;
    case Type::kMap:
    case Type::kImmutableMap:
      it->kind_ = Kind::kMap;
      for (const auto& [k, e] : v.As<MapObj>()->items.entries()) it->keys_.push_back(k);
      it->len_ = it->keys_.size();
      break;
    case Type::kString:
      it->kind_ = Kind::kString;
      it->len_ = StringOf(v).size();
      break;
    case Type::kBytes:
      it->kind_ = Kind::kBytes;
      it->len_ = v.As<BytesObj>()->b.size();
      break;
    case Type::kHost: {
      auto* h = v.As<HostObject>();
      if (!h->CanIterate()) return nullptr;
      it->kind_ = Kind::kHost;
      it->host_ = h->Iterate();
      if (it->host_ == nullptr) it->kind_ = Kind::kEmpty;
      break;
    }
    default: return nullptr;
  }
  return it;
}

bool IteratorObj::Next() {
  switch (kind_) {
    case Kind::kEmpty: return false;
    case Kind::kHost: return host_->Next();
    case Kind::kString: {
      if (offset_ >= len_) return false;
      DecodedRune r = DecodeRune(StringOf(target_), offset_);
      rune_ = r.rune;
      offset_ += r.size;
      ++pos_;
      return true;
    }
    default:
      ++pos_;
      return static_cast<size_t>(pos_) < len_;
  }
}

Value IteratorObj::Key() const {
  switch (kind_) {
    case Kind::kMap: return NewString(keys_[pos_]);
    case Kind::kHost: return host_->Key();
    default: return Value::Int(pos_);
  }
}

Value IteratorObj::Val() const {
  switch (kind_) {
    case Kind::kArray: {
      const auto& items = target_.As<ArrayObj>()->items;
      return static_cast<size_t>(pos_) < items.size() ? items[pos_] : Value();
    }
    case Kind::kMap: {
      const Value* v = target_.As<MapObj>()->items.Find(keys_[pos_]);
      return v ? *v : Value();
    }
    case Kind::kString: return Value::Char(rune_);
    case Kind::kBytes: {
      const std::string& b = target_.As<BytesObj>()->b;
      return static_cast<size_t>(pos_) < b.size() ? Value::Int(static_cast<unsigned char>(b[pos_])) : Value();
    }
    case Kind::kHost: return host_->Value();
    default: return Value();
  }
}

}  // namespace tengo
