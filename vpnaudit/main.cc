#include <fmt/format.h>

#include "vpnaudit/command_line.h"
#include "vpnaudit/version.h"

int main(int argc, char** argv) {
  vpnaudit::CommandLine commandLine;
  vpnaudit::NewFlagSet(commandLine).ParseOrExit(argc, argv);
  if (commandLine.version) {
    fmt::print("{}", vpnaudit::VersionAnswer());
    return 0;
  }
  fmt::print(stderr, "{}: start-up is not part of this build yet\n", vpnaudit::kProgram);
  return 1;
}
