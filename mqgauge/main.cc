#include <fmt/format.h>

#include "mqgauge/command_line.h"

int main(int argc, char** argv) {
  mqgauge::CommandLine commandLine;
  mqgauge::NewFlagSet(commandLine).ParseOrExit(argc, argv);
  fmt::print(stderr, "{}: start-up is not part of this build yet\n", mqgauge::kProgram);
  return 1;
}
