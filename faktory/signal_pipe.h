#pragma once

// SignalPipe: INT, TERM and TSTP turned into bytes on a pipe, so that a thread of the
// worker manager can act on them.
//
// A per-thread signal mask is not enough in programs that start threads before the worker
// (tessard starts its platform pool first): any of those threads could take the signal.
// So real handlers are installed for the process, and they only write the signal number
// to a pipe (async-signal-safe). SIGPIPE is ignored meanwhile, as a write to a server that
// went away must be an error value, not the end of the process.
//
// One SignalPipe may be installed at a time in a process; the previous dispositions come
// back when it is destroyed. Construct and destroy it on one thread; Wait() is for one
// thread, Interrupt() for any.

#include <chrono>
#include <memory>
#include <optional>

#include "base/error.h"

namespace faktory {

class SignalPipe {
 public:
  [[nodiscard]] static base::Result<std::unique_ptr<SignalPipe>> Install();
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // The next signal number; nullopt after Interrupt().
  [[nodiscard]] std::optional<int> Wait();
  void Interrupt();

 private:
  SignalPipe() = default;
  int read_fd_ = -1;
  int write_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
};

}  // namespace faktory
