/*
 * In a forked child, raises each of the four routed signals in turn and checks that the source
 * takes exactly that signal.
 */
#include "vpnaudit/signal_routing.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/wait.h"
#include "vpnaudit/audit.h"

namespace vpnaudit {
namespace {

TEST(RouteSignals, InterruptTerminationHangUpAndQuitReachTheRun) {
  EXPECT_EXIT(
      {
        auto source = std::make_shared<SignalSource>();
        RouteSignals(source);
        for (const int signal : {SIGHUP, SIGQUIT, SIGINT, SIGTERM}) {
          ::raise(signal);
          std::optional<int> taken;
          if (!test_support::WaitUntil([&] { return (taken = source->Take()).has_value(); }) ||
              *taken != signal) {
            // Status 3 marks a signal that never arrived, or arrived as another; either fails
            // ExitedWithCode(0).
            _exit(3);
          }
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vpnaudit
