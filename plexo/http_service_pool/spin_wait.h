#pragma once

// SpinFor: a short busy wait before a thread blocks on a condition variable. Waking a thread
// that sleeps in the kernel costs tens of microseconds (more on a busy or virtual host),
// which is as much as a loopback HTTP exchange; a worker that finds the next request, or a
// caller that finds its reply, within the spin skips that cost. The spin is bounded and
// yields the processor now and then, so an idle pool soon sleeps as before.

#include <chrono>
#include <thread>

namespace plexo {

inline constexpr std::chrono::microseconds kSpinBudget{50};

// Calls `ready` until it gives true (returns true) or `budget` has passed (returns false).
template <class Ready>
bool SpinFor(Ready ready, std::chrono::microseconds budget = kSpinBudget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    if (i % 64 == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::yield();
    } else {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
}

}  // namespace plexo
