#pragma once

// StopWait: the waits of a supervisor loop that another thread can end at once.
//
//   base::StopWait stop;
//   while (stop.Wait(std::chrono::seconds(10))) { ...one pass... }   // on the loop's thread
//   stop.Stop();                                                       // from any thread
//
// Wait returns false as soon as Stop has been called, before or during the wait. Every member
// may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace base {

class StopWait {
 public:
  // Waits `d`; false when stopped meanwhile (or before).
  bool Wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return !changed_.wait_for(lock, d, [&] { return stopped_; });
  }
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  [[nodiscard]] bool Stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool stopped_ = false;
};

}  // namespace base
