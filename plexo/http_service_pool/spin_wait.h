#pragma once

// SpinFor: a short busy wait before a thread parks in the kernel. Waking a parked thread
// costs a system call on the waking side and tens of microseconds until the woken thread
// runs (more on a busy or virtual host), which is as much as a loopback HTTP exchange; a
// worker that finds the next request, or a caller that finds its reply, within the spin
// skips both.
//
// A spin only pays while a core is free, so a thread that finds none parks at once:
//   kShort  a wait of about one wake-up (a worker's for its caller's next request, a
//           caller's first stretch) spins while such spinners leave a core to spare,
//           process-wide (none on a single core);
//   kLong   a wait for a whole exchange (a caller's for its reply) spins only while all
//           spinners plus the exchanges in flight stay below the number of cores (an
//           exchange with a loopback service keeps a core busy somewhere; with a remote one
//           a long spin hardly ever comes up, as the service is slow).
// Every spin is bounded by its budget, so an idle pool soon sleeps. It yields the processor
// every few microseconds: on a loaded host the thread it waits for may be queued behind it
// on the same core.

#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace plexo {

// How long a worker spins for its next request, and a caller at least for its reply.
inline constexpr std::chrono::microseconds kSpinBudget{50};

enum class SpinRule { kShort, kLong };

namespace spin_detail {

inline int cores() {
  static const int count = [] {
    cpu_set_t set;
    int n = sched_getaffinity(0, sizeof(set), &set) == 0
                ? CPU_COUNT(&set)
                : static_cast<int>(std::thread::hardware_concurrency());
    return n >= 1 ? n : 1;
  }();
  return count;
}

// The threads spinning now, by rule.
inline std::atomic<int>& spinners(SpinRule rule) {
  static std::atomic<int> count[2]{};
  return count[rule == SpinRule::kShort ? 0 : 1];
}

inline std::atomic<int>& inFlight() {
  static std::atomic<int> count{0};
  return count;
}

// A core to spin on, held for its scope; empty when none is free.
class SpinSlot {
 public:
  explicit SpinSlot(SpinRule rule) : count_(spinners(rule)) {
    auto room = [rule](int now) {
      if (rule == SpinRule::kShort) return now + 1 < cores();
      return now + spinners(SpinRule::kShort).load(std::memory_order_relaxed) +
                 inFlight().load(std::memory_order_relaxed) <
             cores();
    };
    int now = count_.load(std::memory_order_relaxed);
    while (room(now)) {
      if (count_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) {
        held_ = true;
        return;
      }
    }
  }
  ~SpinSlot() {
    if (held_) count_.fetch_sub(1, std::memory_order_relaxed);
  }
  SpinSlot(const SpinSlot&) = delete;
  SpinSlot& operator=(const SpinSlot&) = delete;
  explicit operator bool() const { return held_; }

 private:
  std::atomic<int>& count_;
  bool held_ = false;
};

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace spin_detail

// Counts one exchange in flight for its scope, so that spinners leave its core alone.
class ExchangeInFlight {
 public:
  ExchangeInFlight() { spin_detail::inFlight().fetch_add(1, std::memory_order_relaxed); }
  ~ExchangeInFlight() { spin_detail::inFlight().fetch_sub(1, std::memory_order_relaxed); }
  ExchangeInFlight(const ExchangeInFlight&) = delete;
  ExchangeInFlight& operator=(const ExchangeInFlight&) = delete;
};

// Calls `ready` until it gives true (returns true) or `budget` has passed, or at once when
// `rule` finds no core free (returns what `ready` last gave).
template <class Ready>
bool SpinFor(Ready ready, std::chrono::microseconds budget = kSpinBudget,
             SpinRule rule = SpinRule::kShort) {
  if (ready()) return true;
  if (budget.count() <= 0) return false;
  spin_detail::SpinSlot slot(rule);
  if (!slot) return ready();
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    if (i % 64 == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return ready();
      std::this_thread::yield();
    } else {
      spin_detail::pause();
    }
  }
}

}  // namespace plexo
