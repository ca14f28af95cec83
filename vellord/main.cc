#include <fmt/format.h>

#include "vellord/command_line.h"
#include "vellord/version.h"

int main(int argc, char** argv) {
  vellord::CommandLine commandLine;
  vellord::NewFlagSet(commandLine).ParseOrExit(argc, argv);
  // The configuration file is to be read before the version answer; this build reads none.
  if (commandLine.version) {
    fmt::print("{}", vellord::VersionAnswer());
    return 0;
  }
  fmt::print(stderr, "{}: start-up is not part of this build yet\n", vellord::kProgram);
  return 1;
}
