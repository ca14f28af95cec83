#include <fmt/format.h>

#include "quarn-ticketd/command_line.h"
#include "quarn-ticketd/version.h"

int main(int argc, char** argv) {
  quarn_ticketd::CommandLine commandLine;
  quarn_ticketd::NewFlagSet(commandLine).ParseOrExit(argc, argv);
  if (commandLine.version) {
    fmt::print("{}", quarn_ticketd::VersionAnswer());
    return 0;
  }
  fmt::print(stderr, "{}: start-up is not part of this build yet\n", quarn_ticketd::kProgram);
  return 1;
}
