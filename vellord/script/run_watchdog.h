#pragma once

// RunWatchdog: one thread for the whole process that aborts script runs still going at their
// deadline, so that a script that never ends cannot hold its queue for ever. Runs register
// while they go on and leave before their Compiled is destroyed:
//
//   RunWatchdog::Watch watch(RunWatchdog::Process(), *compiled, std::chrono::seconds(60));
//   base::Status st = compiled->Run();
//   if (watch.End()) ...  // the run was aborted for its deadline
//
// Abort is called under the watchdog's lock and End takes that lock, so Abort never reaches a
// run that has left. An abort takes effect at the run's next backward jump, call or wait of a
// module function (tengo/run_control.h); a host call in progress is bounded by its own
// time-outs.
//
// Thread-safe: any number of runs on any threads may be watched at once. The thread starts
// with the first watch and lives as long as the process.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "tengo/script.h"

namespace vellord::script {

class RunWatchdog {
 public:
  // The process's watchdog; its thread starts here on first use.
  [[nodiscard]] static RunWatchdog& Process();

  class Watch {
   public:
    // Watches `run`, which must stay alive until End or the destructor, for `bound`.
    Watch(RunWatchdog& watchdog, tengo::Compiled& run, std::chrono::nanoseconds bound);
    ~Watch() { (void)End(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Stops watching; true when the run was aborted for its deadline. Later calls give the
    // same answer.
    [[nodiscard]] bool End();

   private:
    RunWatchdog& watchdog_;
    uint64_t id_;
    bool ended_ = false;
    bool fired_ = false;
  };

 private:
  RunWatchdog();
  void loop();

  struct Entry {
    tengo::Compiled* run;
    std::chrono::steady_clock::time_point deadline;
    bool fired = false;
  };

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<uint64_t, Entry> runs_;
  uint64_t next_ = 0;
};

}  // namespace vellord::script
