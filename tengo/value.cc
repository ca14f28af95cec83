#include "tengo/value.h"

#include <vector>

#include "tengo/objects.h"

namespace tengo {
namespace {

// The objects whose last reference went while another object was being deleted on this
// thread; the outermost Free deletes them in turn.
struct PendingFrees {
  bool freeing = false;
  std::vector<Object*> objects;
};

thread_local PendingFrees pending;

}  // namespace

namespace memory_internal {
constinit thread_local MemoryCount* current = nullptr;
}  // namespace memory_internal

void Object::Delete(Object* o) {
  if (o->charged_) CreditMemory(CountedBytes(*o));
  delete o;
}

void Object::Free(Object* o) {
  PendingFrees& p = pending;
  if (p.freeing) {
    p.objects.push_back(o);
    return;
  }
  p.freeing = true;
  Delete(o);
  while (!p.objects.empty()) {
    Object* next = p.objects.back();
    p.objects.pop_back();
    Delete(next);
  }
  p.freeing = false;
}

}  // namespace tengo
