#pragma once

// Cycle collection for one run. Reference counting frees most objects as soon as the
// last Value goes; a Heap also knows every CollectedObject (the kinds that hold values)
// made while it is current on the thread, so Collect() can free the groups that only keep
// each other alive. An object
// referred to from outside the heap's objects (the VM stack, globals, a host object) is a
// root and stays, with everything it reaches.
//
// A Heap is used by one thread. Objects it tracks may outlive it: on destruction it
// collects once more and then forgets the survivors.

#include <cstddef>

#include "tengo/value.h"

namespace tengo {

class Heap {
 public:
  Heap();
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // Frees unreachable cycles; returns how many objects were freed.
  size_t Collect();

  // Collects when the number of tracked objects has grown enough since the last time.
  void MaybeCollect() {
    if (count_ >= next_collect_) {
      Collect();
      next_collect_ = count_ * 2 + 10000;
    }
  }

  [[nodiscard]] size_t count() const { return count_; }

  // Makes this heap the one new objects of this thread join, for the guard's lifetime.
  class Scope {
   public:
    explicit Scope(Heap* h);
    ~Scope();

   private:
    Heap* previous_;
  };

 private:
  friend class CollectedObject;
  void Link(CollectedObject* o);
  void Unlink(CollectedObject* o);

  CollectedObject* head_ = nullptr;
  size_t count_ = 0;
  size_t next_collect_ = 10000;
};

}  // namespace tengo
