#include <fmt/format.h>

#include "tessard/command_line.h"
#include "tessard/version.h"

int main(int argc, char** argv) {
  tessard::CommandLine commandLine;
  tessard::NewFlagSet(commandLine).ParseOrExit(argc, argv);
  if (commandLine.version) {  // answered before any configuration is read
    fmt::print("{}", tessard::VersionAnswer());
    return 0;
  }
  fmt::print(stderr, "{}: start-up is not part of this build yet\n", tessard::kProgram);
  return 1;
}
