#include "vpnaudit/audit.h"

#include <string.h>  // sigabbrev_np

#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "vpnaudit/exit_path.h"
#include "vpnaudit/signal_routing.h"

namespace vpnaudit {
namespace {

using Clock = std::chrono::steady_clock;

// The telnet listing on a reader task of its own while this thread watches the signals: a
// signal ends a run that is still listing (nothing has been handed out, so nothing is left
// half done). The reader is left to the process's end then.
base::Result<std::vector<OpenVPNDock>> listOverTelnet(const VPNStatusConfig& config,
                                                      const AuditSettings& settings) {
  struct Outcome {
    std::mutex mutex;
    std::optional<base::Result<std::vector<OpenVPNDock>>> docks;
  };
  auto outcome = std::make_shared<Outcome>();
  SignalSource& signals = *settings.signals;
  std::thread reader([outcome, waker = signals.Waker(), server = config.TelnetServer,
                      password = config.Password, limits = settings.telnet] {
    auto docks = GetConnectedDocksFromTelnet(server, password, limits);
    {
      const std::lock_guard lock(outcome->mutex);
      outcome->docks = std::move(docks);
    }
    waker->Bump();
  });
  for (;;) {
    const uint64_t seen = signals.Waker()->Count();
    {
      const std::lock_guard lock(outcome->mutex);
      if (outcome->docks) {
        reader.join();
        return std::move(*outcome->docks);
      }
    }
    if (auto signal = signals.Take()) {
      reader.detach();
      return base::Fail(base::Errorf("listing stopped by signal SIG{}", ::sigabbrev_np(*signal)));
    }
    (void)signals.Waker()->WaitChange(seen, Clock::now() + std::chrono::hours(1));
  }
}

std::vector<OpenVPNDock> listDocks(const VPNStatusConfig& config, const AuditSettings& settings) {
  if (config.LiveConnect) {
    auto docks = listOverTelnet(config, settings);
    if (!docks) {
      Fatal("Could not read connected docks direct from Telnet [{}]. {}", config.TelnetServer,
            docks.error());
    }
    return std::move(*docks);
  }
  auto docks = GetConnectedDocksFromFile(config.StatusFile);
  if (!docks) {
    Fatal("Could not read connected docks from [{}]. {}", config.StatusFile, docks.error());
  }
  return std::move(*docks);
}

// The main thread's side of the queues.
class Collector {
 public:
  Collector(base::Channel<DockInfoResult>& results, SignalSource& signals)
      : results_(results), signals_(signals) {}

  // One look without waiting; true when it took something.
  bool Look() {
    if (auto signal = signals_.Take()) {
      onSignal();
      return true;
    }
    if (auto result = results_.TryReceive()) {
      onResult(*result);
      return true;
    }
    return false;
  }

  // Waits for a result or a signal until `deadline`; false when it passed first.
  bool WaitUntil(Clock::time_point deadline) {
    for (;;) {
      const uint64_t seen = signals_.Waker()->Count();
      if (Look()) return true;
      if (!signals_.Waker()->WaitChange(seen, deadline)) return Look();
    }
  }

  [[nodiscard]] int64_t Received() const { return received_; }
  [[nodiscard]] bool Exit() const { return exit_; }

 private:
  void onResult(const DockInfoResult& result) {
    if (result.Error) {
      base::log::Plain("Could not retrieve dock [{}]. [{}]", result.Dock.VPNID, *result.Error);
    }
    ++received_;
  }
  void onSignal() {
    base::log::Plain("Signal to exit caught...not waiting for outstanding results");
    exit_ = true;
  }

  base::Channel<DockInfoResult>& results_;
  SignalSource& signals_;
  int64_t received_ = 0;
  bool exit_ = false;
};

}  // namespace

void worker(int number, base::Channel<DockJob>& jobs, base::Channel<DockInfoResult>& results,
            const SshSettings& settings) {
  while (!Ending()) {
    auto job = jobs.Receive();
    if (!job || Ending()) return;
    const OpenVPNDock& dock = job->OpenVPNDock;
    base::log::Plain("{} - ({}/{}) Registering new dock with VPN ID of {}\n", number, job->JobID,
                     job->Total, dock.ID);
    auto checked = CheckZoltMAC(dock.ID, dock.IP, InvalidMAC, settings);
    DockInfoResult result;
    result.Dock.VPNID = dock.ID;
    if (!checked) result.Error = checked.error();
    if (!results.Send(std::move(result))) return;
  }
}

void document(const std::string& cachePath, const VPNStatusConfig& config, int64_t workers,
              const AuditSettings& settings) {
  (void)cachePath;  // an audit reads and writes no cache
  InitSsh();
  SignalSource& signals = *settings.signals;
  if (settings.routeSignals) RouteSignals(settings.signals);

  const std::vector<OpenVPNDock> docks = listDocks(config, settings);

  if (workers < 1) {
    base::log::Plain("Worker count {} is below 1, using 1 worker", workers);
    workers = 1;
  }
  // Shared with the workers, which may outlive this call.
  auto jobs = std::make_shared<base::Channel<DockJob>>(128);
  auto results = std::make_shared<base::Channel<DockInfoResult>>(128, signals.Waker());
  auto ssh = std::make_shared<const SshSettings>(settings.ssh);
  std::vector<std::thread> threads;
  for (int i = 1; i <= workers; ++i) {
    threads.emplace_back([i, jobs, results, ssh] { worker(i, *jobs, *results, *ssh); });
  }

  Collector collector(*results, signals);
  const auto total = static_cast<int64_t>(docks.size());
  int64_t handedOut = 0;
  for (const auto& dock : docks) {
    if (!jobs->Send(DockJob{.OpenVPNDock = dock, .JobID = handedOut + 1, .Total = total})) break;
    ++handedOut;
    collector.Look();
  }
  while (collector.Received() != handedOut && !collector.Exit()) {
    base::log::Plain("Submitted all request...waiting for results");
    if (!collector.WaitUntil(Clock::now() + settings.waitTimeout)) {
      base::log::Plain("Waited 15 minutes and still no results");
    }
  }
  jobs->Close();
  // Busy workers are left to the process's end; finished ones end on the closed queue.
  for (auto& t : threads) t.detach();
}

}  // namespace vpnaudit
