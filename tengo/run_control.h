#pragma once

// The abort state of one run, shared by the VM and the module functions of that run, so that
// a call that blocks (times.sleep, the process waits of os) ends at once when the run is
// aborted, instead of holding the host's thread for the whole of its wait.
//
//   RunControl control;                      // owned by the Compiled
//   RunControl::Scope scope(&control);       // while the run goes on, on its thread
//   ...
//   if (RunControl* run = RunControl::Current(); run && !run->Sleep(d)) {
//     return base::Fail(ErrScriptAborted);
//   }
//
// Abort may be called from any thread, at any time; the other calls come from the thread of
// the run. An abort stays: every later wait of the run ends at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/error.h"

namespace tengo {

// What a module function that was cut short by an abort answers; it ends the run with
// "script aborted", as the VM's own check does.
inline const base::Error ErrScriptAborted{"script aborted"};

class RunControl {
 public:
  // Ends the run's waits and marks the run aborted. Thread-safe.
  void Abort();
  [[nodiscard]] bool Aborted() const { return aborted_.load(std::memory_order_relaxed); }
  // The flag the VM looks at between instructions.
  [[nodiscard]] const std::atomic<bool>* Flag() const { return &aborted_; }

  // Waits `d` (nothing for d <= 0), or less when the run is aborted meanwhile; false when
  // the run is aborted, before or during the wait.
  [[nodiscard]] bool Sleep(std::chrono::nanoseconds d);

  // The control of the run going on on this thread; null outside a run.
  [[nodiscard]] static RunControl* Current();

  // Makes `control` the current one of this thread for the guard's lifetime (runs may nest:
  // the previous one comes back afterwards).
  class Scope {
   public:
    explicit Scope(RunControl* control);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    RunControl* previous_;
  };

 private:
  std::atomic<bool> aborted_{false};
  std::mutex mu_;
  std::condition_variable woken_;
};

// Waits `d` in the current run, or plainly outside a run; false when the run was aborted.
[[nodiscard]] bool SleepInRun(std::chrono::nanoseconds d);

}  // namespace tengo
