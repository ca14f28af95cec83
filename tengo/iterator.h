#pragma once

// The state of one for-in loop, over any iterable value.

#include <memory>
#include <string>
#include <vector>

#include "tengo/objects.h"

namespace tengo {

class IteratorObj final : public CollectedObject {
 public:
  // Nothing when `v` is not iterable.
  static std::unique_ptr<IteratorObj> For(const Value& v);

  void VisitChildren(Visitor visit, void* ctx) override { visit(target_, ctx); }
  void ClearChildren() override { target_ = Value(); }

  bool Next();
  [[nodiscard]] Value Key() const;
  [[nodiscard]] Value Val() const;

 private:
  enum class Kind : uint8_t { kEmpty, kArray, kMap, kString, kBytes, kHost };
  IteratorObj() : CollectedObject(Type::kIterator) {}

  Kind kind_ = Kind::kEmpty;
  Value target_;
  size_t len_ = 0;
  int64_t pos_ = -1;        // element index (runes for strings)
  size_t offset_ = 0;       // strings: byte offset of the next rune
  int32_t rune_ = 0;
  std::vector<std::string> keys_;  // maps: the key set at the start
  std::unique_ptr<HostIterator> host_;
};

}  // namespace tengo
