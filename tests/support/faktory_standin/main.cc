// faktory-standin: the in-memory job server of the tests, as a program, for tests that run
// whole programs and for poking at by hand. Runs until INT or TERM.

#include <cstdio>

#include "base/flags.h"
#include "tests/support/faktory_standin/faktory_standin.h"
#include "tests/support/stop_signals.h"

int main(int argc, char** argv) {
  std::int64_t port = 7419;
  std::string password;
  base::FlagSet flags("faktory-standin");
  flags.AddInt("port", &port, 7419, "port on 127.0.0.1 (0 picks a free one)");
  flags.AddText("password", &password, "", "password clients must give").Secret();
  flags.ParseOrExit(argc, argv);

  const test_support::StopSignals stop;  // before any thread starts

  test_support::FaktoryStandin server({.password = password});
  if (auto st = server.start(static_cast<int>(port)); !st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  std::printf("faktory-standin listening on 127.0.0.1:%d\n", server.port());
  std::fflush(stdout);
  stop.Wait();
  server.stop();
  return 0;
}
