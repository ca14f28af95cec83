#include "tengo/heap.h"

#include <vector>

namespace tengo {
namespace {

thread_local Heap* current_heap = nullptr;

// Strings, bytes and times hold no values, so they cannot be part of a cycle: the heap
// need not track them (most of a script's objects are strings).
bool MayBeInCycle(Type t) { return t != Type::kString && t != Type::kBytes && t != Type::kTime; }

}  // namespace

Object::Object(Type t) : type_(t) {
  if (current_heap != nullptr && MayBeInCycle(t)) current_heap->Link(this);
}

Object::~Object() {
  if (heap_ != nullptr) heap_->Unlink(this);
}

Heap::Heap() = default;

Heap::~Heap() {
  Collect();
  while (head_ != nullptr) Unlink(head_);
}

Heap::Scope::Scope(Heap* h) : previous_(current_heap) { current_heap = h; }
Heap::Scope::~Scope() { current_heap = previous_; }

void Heap::Link(Object* o) {
  o->heap_ = this;
  o->prev_ = nullptr;
  o->next_ = head_;
  if (head_ != nullptr) head_->prev_ = o;
  head_ = o;
  ++count_;
}

void Heap::Unlink(Object* o) {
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
  for (Object* o = head_; o != nullptr; o = o->next_) o->gc_refs_ = o->refs_;
  for (Object* o = head_; o != nullptr; o = o->next_) {
    o->VisitChildren(
        [](Value& v, void* self) {
          if (!v.IsHeap()) return;
          Object* c = v.AsObject();
          if (c->heap_ == static_cast<Heap*>(self)) --c->gc_refs_;
        },
        this);
  }
  // Mark everything reachable from the roots (gc_refs_ = -1 means reachable).
  std::vector<Object*> work;
  for (Object* o = head_; o != nullptr; o = o->next_) {
    if (o->gc_refs_ > 0) work.push_back(o);
  }
  struct Ctx {
    Heap* heap;
    std::vector<Object*>* work;
  } ctx{this, &work};
  while (!work.empty()) {
    Object* o = work.back();
    work.pop_back();
    if (o->gc_refs_ == -1) continue;
    o->gc_refs_ = -1;
    o->VisitChildren(
        [](Value& v, void* p) {
          auto* c = static_cast<Ctx*>(p);
          if (!v.IsHeap()) return;
          Object* child = v.AsObject();
          if (child->heap_ == c->heap && child->gc_refs_ != -1) c->work->push_back(child);
        },
        &ctx);
  }
  std::vector<Object*> garbage;
  for (Object* o = head_; o != nullptr; o = o->next_) {
    if (o->gc_refs_ != -1) garbage.push_back(o);
  }
  // Keep the garbage alive while its members drop each other, then free it.
  for (Object* o : garbage) o->Retain();
  for (Object* o : garbage) o->ClearChildren();
  for (Object* o : garbage) o->Release();
  return garbage.size();
}

}  // namespace tengo
