#pragma once

// Cycle collection for one run. Reference counting frees most objects as soon as the
// last Value goes; a Heap also knows every CollectedObject (the kinds that hold values)
// made while it is current on the thread, so Collect() can free the groups that only keep
// each other alive. An object
// referred to from outside the heap's objects (the VM stack, globals, a host object) is a
// root and stays, with everything it reaches.
//
// A Heap also keeps the run's memory count (value.h): while it is current, every object
// made counts against its bound and gives back what it counted when freed. Past the bound
// the allocation throws std::bad_alloc and the run ends with "out of memory".
//
// A Heap is used by one thread. Objects it tracks may outlive it: on destruction it
// collects once more and then forgets the survivors.

#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "tengo/value.h"

namespace tengo {

// What a module function answers when what it reads for the run would pass the run's
// memory bound; it ends the run with "out of memory".
inline const base::Error ErrOutOfMemory{"out of memory"};

class Heap {
 public:
  Heap();
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // Frees unreachable cycles; returns how many objects were freed.
  size_t Collect();

  // Collects when the number of tracked objects, or the memory counted, has grown enough
  // since the last time.
  void MaybeCollect() {
    if (count_ >= next_collect_ || memory_.used >= next_collect_bytes_) {
      Collect();
      next_collect_ = count_ * 2 + 10000;
      SetNextCollectBytes();
    }
  }

  [[nodiscard]] size_t count() const { return count_; }

  // The most the run's objects may hold, in bytes (no bound unless set).
  void SetMemoryLimit(size_t bytes);
  // What the run's objects hold now, as counted.
  [[nodiscard]] int64_t memory_used() const { return memory_.used; }

  // Makes this heap the one new objects of this thread join, for the guard's lifetime.
  class Scope {
   public:
    explicit Scope(Heap* h);
    ~Scope();

   private:
    Heap* previous_;
    MemoryCount* previous_memory_;
  };

 private:
  friend class CollectedObject;
  void Link(CollectedObject* o);
  void Unlink(CollectedObject* o);

  // Collects again once the count has doubled (16 MiB at least), and before half of what is
  // left to the bound is used up, so that garbage cycles do not end a run that holds little.
  void SetNextCollectBytes();

  CollectedObject* head_ = nullptr;
  size_t count_ = 0;
  size_t next_collect_ = 10000;
  MemoryCount memory_;
  int64_t next_collect_bytes_ = int64_t{16} << 20;
};

}  // namespace tengo
