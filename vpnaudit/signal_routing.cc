#include "vpnaudit/signal_routing.h"

#include <thread>

#include <signal.h>

#include "base/log.h"
#include "base/signal_pipe.h"
#include "vpnaudit/audit.h"
#include "vpnaudit/exit_path.h"

namespace vpnaudit {

void RouteSignals(std::shared_ptr<SignalSource> source) {
  // A hang-up or quit (the operator's session dropped) is treated like an interrupt: a repair
  // in progress finishes before the process ends.
  auto pipe = base::SignalPipe::Install({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
  if (!pipe) Fatal("Could not route signals: {}", pipe.error());
  // The pipe stays installed until the process ends; its thread is never joined.
  std::thread([pipe = std::shared_ptr<base::SignalPipe>(std::move(*pipe)), source] {
    while (auto signal = pipe->Wait()) source->Offer(*signal);
  }).detach();
}

}  // namespace vpnaudit
