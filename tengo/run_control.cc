#include "tengo/run_control.h"

#include <algorithm>
#include <thread>

namespace tengo {
namespace {

thread_local RunControl* g_current = nullptr;

// A wait is taken in steps of at most this, so that no deadline is computed past the range
// of the clock, whatever the script asked for.
constexpr std::chrono::nanoseconds kLongestStep = std::chrono::hours(1);

}  // namespace

void RunControl::Abort() {
  {
    // Under the lock, so a sleeper that has just found the flag clear cannot miss the wake-up.
    std::lock_guard lock(mu_);
    aborted_.store(true, std::memory_order_relaxed);
  }
  woken_.notify_all();
}

bool RunControl::Sleep(std::chrono::nanoseconds d) {
  std::unique_lock lock(mu_);
  auto aborted = [this] { return aborted_.load(std::memory_order_relaxed); };
  while (d > std::chrono::nanoseconds::zero()) {
    if (aborted()) return false;
    const auto step = std::min(d, kLongestStep);
    if (woken_.wait_for(lock, step, aborted)) return false;
    d -= step;
  }
  return !aborted();
}

RunControl* RunControl::Current() { return g_current; }

RunControl::Scope::Scope(RunControl* control) : previous_(g_current) { g_current = control; }
RunControl::Scope::~Scope() { g_current = previous_; }

bool SleepInRun(std::chrono::nanoseconds d) {
  if (RunControl* run = RunControl::Current()) return run->Sleep(d);
  if (d > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(d);
  return true;
}

}  // namespace tengo
