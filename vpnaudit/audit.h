#pragma once

// The audit run: list the docks connected to the VPN server, hand one job per dock to the
// workers, and log what comes back. Findings go to the log (standard error) only; the run
// writes no file.
//
// The main thread hands out the jobs over a job queue and reads the results from a result
// queue (128 each); SIGINT and SIGTERM arrive through a signal source of one slot. A signal
// during the telnet listing ends the run (fatal line, status 1); later, it ends the wait for
// outstanding results, never the hand-out. When document returns, workers
// may still be busy: the caller ends the process through endProcess, which waits for a
// running repair, and never joins or destroys them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/channel.h"
#include "vpnaudit/dock.h"
#include "vpnaudit/ssh_util.h"
#include "vpnaudit/vpn.h"

namespace vpnaudit {

// Where the run's signals arrive: one slot; a signal offered while it is full is dropped.
// Thread-safe.
class SignalSource {
 public:
  SignalSource() : waker_(std::make_shared<base::ChannelWaker>()), slot_(1, waker_) {}
  bool Offer(int signal) { return slot_.TrySend(signal); }
  [[nodiscard]] std::optional<int> Take() { return slot_.TryReceive(); }
  // Bumped by each offer; the run's result queue bumps it too, so one wait covers both.
  [[nodiscard]] const std::shared_ptr<base::ChannelWaker>& Waker() const { return waker_; }

 private:
  std::shared_ptr<base::ChannelWaker> waker_;
  base::Channel<int> slot_;
};

struct AuditSettings {
  SshSettings ssh;
  // Each wait for results that sees nothing for this long logs a line and waits again.
  std::chrono::milliseconds waitTimeout{std::chrono::seconds(900)};
  TelnetLimits telnet{};
  // Routes the process's SIGINT, SIGTERM, SIGHUP and SIGQUIT into `signals` from the start of
  // the run, after
  // which they no longer end the process and SIGPIPE is ignored. Must be set before any
  // thread starts. Tests leave it off and offer signals themselves.
  bool routeSignals = false;
  std::shared_ptr<SignalSource> signals = std::make_shared<SignalSource>();
};

// One worker: takes jobs until the queue is closed and empty (or the process is ending),
// checks each dock and sends its result. `number` is the worker's, from 1.
void worker(int number, base::Channel<DockJob>& jobs, base::Channel<DockInfoResult>& results,
            const SshSettings& settings);

// The whole run over `workers` workers (below 1 runs 1). `cachePath` is accepted and not used.
// A listing that fails ends the process (fatal line, status 1).
void document(const std::string& cachePath, const VPNStatusConfig& config, int64_t workers,
              const AuditSettings& settings);

}  // namespace vpnaudit
