#include "base/heap_advice.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace base {

void AdviseHugePagesForHeap() {
  // Advice holds for the mapping as it is, not for later growth, so the heap is first grown
  // ahead by a generous pad (address space only: pages arrive when touched) and kept so.
  constexpr size_t kPad = size_t{64} << 20;
  ::mallopt(M_TOP_PAD, static_cast<int>(kPad));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kPad));
  // A block below the mmap threshold that the initial heap cannot hold makes it grow.
  void* probe = std::malloc(size_t{120} << 10);
  if (probe == nullptr) return;
  auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t start = reinterpret_cast<uintptr_t>(probe) & ~(page - 1);
  uintptr_t end = reinterpret_cast<uintptr_t>(::sbrk(0));
  std::free(probe);
  // Only when the block came from the brk heap (not from a sanitizer's own allocator).
  if (end > start && end - start <= 2 * kPad) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace base
