/*
 * Keeps one detached thread that aborts registered script runs once their deadline has passed. A
 * Watch adds an entry to the shared map under the mutex and wakes the thread. The loop fires each
 * due entry once, then sleeps until the earliest pending deadline or the next change. End removes
 * the entry under the same mutex and reports whether it fired.
 */
#include "vellord/script/run_watchdog.h"

#include <thread>

namespace vellord::script {

RunWatchdog& RunWatchdog::Process() {
  // Never destroyed: its thread may still wait when static destructors run.
  static RunWatchdog* watchdog = new RunWatchdog();
  return *watchdog;
}

RunWatchdog::RunWatchdog() {
  std::thread([this] { loop(); }).detach();
}

void RunWatchdog::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto& [id, e] : runs_) {
      // A fired entry stays in the map until End, but it is skipped so its run is aborted only
      // once.
      if (e.fired) continue;
      if (e.deadline <= now) {
        e.fired = true;
        e.run->Abort();
      } else if (e.deadline < next) {
        next = e.deadline;
      }
    }
    if (next == std::chrono::steady_clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      // Wakes early when a watch is added, since the new deadline may come sooner than `next`.
      changed_.wait_until(lock, next);
    }
  }
}

RunWatchdog::Watch::Watch(RunWatchdog& watchdog, tengo::Compiled& run,
                          std::chrono::nanoseconds bound)
    : watchdog_(watchdog) {
  const auto now = std::chrono::steady_clock::now();
  // A bound beyond the clock's range is no bound.
  const auto left = std::chrono::steady_clock::time_point::max() - now;
  const auto deadline =
      bound >= left ? std::chrono::steady_clock::time_point::max()
                    : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(bound);
  {
    std::lock_guard lock(watchdog_.mu_);
    id_ = watchdog_.next_++;
    watchdog_.runs_.emplace(id_, Entry{&run, deadline});
  }
  watchdog_.changed_.notify_all();
}

bool RunWatchdog::Watch::End() {
  if (ended_) return fired_;
  std::lock_guard lock(watchdog_.mu_);
  auto it = watchdog_.runs_.find(id_);
  // Reads the flag under the lock, so it reflects every abort the loop made before the entry is
  // removed.
  fired_ = it->second.fired;
  watchdog_.runs_.erase(it);
  ended_ = true;
  return fired_;
}

}  // namespace vellord::script
