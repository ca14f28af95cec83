/*
 * Tracks reference-counted objects so that cycles can be freed. A CollectedObject's constructor
 * joins the heap that Heap::Scope made current for the thread, linking into an intrusive doubly
 * linked list headed by head_, and its destructor unlinks it. Collect does trial deletion over
 * that list. It copies each refcount, subtracts references held by other objects of the same heap,
 * marks everything reachable from objects that still have outside references, and frees the
 * unmarked rest. SetNextCollectBytes and the memory count decide when MaybeCollect runs.
 */
#include "tengo/heap.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace tengo {
namespace {

// Per thread, so objects made on another thread join that thread's current heap, if any.
thread_local Heap* current_heap = nullptr;

// The collected object a Value refers to, or null.
CollectedObject* Collected(const Value& v) {
  // Non-heap values and objects not marked collected are ignored by the tracing.
  if (!v.IsHeap() || !v.AsObject()->collected()) return nullptr;
  return static_cast<CollectedObject*>(v.AsObject());
}

}  // namespace

CollectedObject::CollectedObject(Type t) : Object(t) {
  collected_ = true;
  if (current_heap != nullptr) current_heap->Link(this);
}

CollectedObject::~CollectedObject() {
  if (heap_ != nullptr) heap_->Unlink(this);
}

Heap::Heap() = default;

Heap::~Heap() {
  // Collecting first frees the garbage cycles. Survivors are then unlinked so that their
  // destructors, seeing heap_ null, do not touch this heap.
  Collect();
  while (head_ != nullptr) Unlink(head_);
}

// Saves the previous heap and memory count so that nested scopes restore them in reverse order.
Heap::Scope::Scope(Heap* h) : previous_(current_heap), previous_memory_(memory_internal::current) {
  current_heap = h;
  memory_internal::current = h != nullptr ? &h->memory_ : nullptr;
}
Heap::Scope::~Scope() {
  current_heap = previous_;
  memory_internal::current = previous_memory_;
}

void Heap::SetMemoryLimit(size_t bytes) {
  // Clamped so that a size_t larger than int64 max does not wrap negative.
  memory_.limit = static_cast<int64_t>(std::min<size_t>(bytes, std::numeric_limits<int64_t>::max()));
  SetNextCollectBytes();
}

void Heap::SetNextCollectBytes() {
  constexpr int64_t kLeast = int64_t{16} << 20;
  const int64_t used = std::max<int64_t>(memory_.used, 0);
  int64_t next = used + std::max(used, kLeast);
  constexpr int64_t kStep = int64_t{1} << 20;
  // With 100 MiB used and a 120 MiB limit: next is 200 MiB, halfway is 100 + max(10, 1) = 110 MiB,
  // so the next collection comes at 110 MiB.
  const int64_t halfway = used + std::max((memory_.limit - used) / 2, kStep);
  // When use already meets the limit, halfway is not applied.
  if (used < memory_.limit && halfway < next) next = halfway;
  next_collect_bytes_ = next;
}

void Heap::Link(CollectedObject* o) {
  o->heap_ = this;
  o->prev_ = nullptr;
  o->next_ = head_;
  if (head_ != nullptr) head_->prev_ = o;
  head_ = o;
  ++count_;
}

void Heap::Unlink(CollectedObject* o) {
  if (o->prev_ != nullptr) o->prev_->next_ = o->next_;
  else head_ = o->next_;
  if (o->next_ != nullptr) o->next_->prev_ = o->prev_;
  o->heap_ = nullptr;
  o->prev_ = o->next_ = nullptr;
  --count_;
}

size_t Heap::Collect() {
  // Trial deletion: subtract the references objects of this heap hold to each other;
  // what is left over comes from outside and makes an object a root.
  for (CollectedObject* o = head_; o != nullptr; o = o->next_) o->gc_refs_ = o->refs_;
  for (CollectedObject* o = head_; o != nullptr; o = o->next_) {
    o->VisitChildren(
        [](Value& v, void* self) {
          CollectedObject* c = Collected(v);
          // Only references from objects of this same heap are subtracted; references from
          // anywhere else keep gc_refs_ above zero and make the object a root.
          if (c != nullptr && c->heap_ == static_cast<Heap*>(self)) --c->gc_refs_;
        },
        this);
  }
  // Mark everything reachable from the roots (gc_refs_ = -1 means reachable).
  std::vector<CollectedObject*> work;
  for (CollectedObject* o = head_; o != nullptr; o = o->next_) {
    if (o->gc_refs_ > 0) work.push_back(o);
  }
  struct Ctx {
    Heap* heap;
    std::vector<CollectedObject*>* work;
  } ctx{this, &work};
  while (!work.empty()) {
    CollectedObject* o = work.back();
    work.pop_back();
    // An object may be pushed more than once before it is visited; the -1 check visits it only
    // once.
    if (o->gc_refs_ == -1) continue;
    o->gc_refs_ = -1;
    o->VisitChildren(
        [](Value& v, void* p) {
          auto* c = static_cast<Ctx*>(p);
          CollectedObject* child = Collected(v);
          if (child != nullptr && child->heap_ == c->heap && child->gc_refs_ != -1) c->work->push_back(child);
        },
        &ctx);
  }
  std::vector<CollectedObject*> garbage;
  for (CollectedObject* o = head_; o != nullptr; o = o->next_) {
    if (o->gc_refs_ != -1) garbage.push_back(o);
  }
  // Keep the garbage alive while its members drop each other, then free it.
  for (CollectedObject* o : garbage) o->Retain();
  for (CollectedObject* o : garbage) o->ClearChildren();
  for (CollectedObject* o : garbage) o->Release();
  // Returns the number of unreachable objects that were found and released.
  return garbage.size();
}

}  // namespace tengo
