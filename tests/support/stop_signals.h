#pragma once

// StopSignals: how the stand-in programs run until they are told to stop. Constructing it
// blocks SIGTERM and SIGINT in the calling thread; made in main before any thread starts,
// every later thread inherits the mask, so the signals wait for Wait() instead of ending the
// process at a moment no one chose.
//
//   const test_support::StopSignals stop;   // first thing after the flags
//   ... start the servers, print their addresses ...
//   stop.Wait();                             // returns once SIGTERM or SIGINT came
//
// Main thread only.

#include <signal.h>

namespace test_support {

class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks until one of the two signals is pending, and takes it.
  void Wait() const;

 private:
  sigset_t signals_;
};

}  // namespace test_support
