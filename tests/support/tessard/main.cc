// tessard-test-peers: the platform's IoT service peer in a process of its own, for runs by
// hand and the tests that run the whole of tessard. Prints
//   platform http://127.0.0.1:<port>
// then serves until SIGTERM or SIGINT, and ends with status 0.

#include <cstdio>
#include <iostream>

#include "base/flags.h"
#include "tests/support/stop_signals.h"
#include "tests/support/tessard/tessard_platform_peer.h"

int main(int argc, char** argv) {
  std::string username, password;
  base::FlagSet flags("tessard-test-peers");
  flags.AddText("username", &username, std::string(test_support::TessardPlatformPeer::kUsername),
                "platform account");
  flags.AddText("password", &password, "", "platform password; empty: the tests' own").Secret();
  flags.ParseOrExit(argc, argv);

  const test_support::StopSignals stop;  // before any peer thread starts

  test_support::TessardPlatformPeer platform;
  if (!password.empty()) platform.SetAccount(username, password);
  if (auto s = platform.Start(); !s) {
    std::cerr << "tessard-test-peers: platform peer: " << s.error().Text() << "\n";
    return 2;
  }
  std::printf("platform %s\n", platform.URL().c_str());
  std::fflush(stdout);

  stop.Wait();
  return 0;
}
