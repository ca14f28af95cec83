/*
 * Checks the flags' defaults and parsed values, the exact usage text with the flags sorted by
 * name, and the version answer.
 */
#include "vellord/command_line.h"

#include <gtest/gtest.h>

#include "base/flags_for_test.h"

#include "vellord/version.h"

namespace vellord {
namespace {

TEST(CommandLine, DefaultsAndParsedValues) {
  // The empty argument list gives only the service defaults; the second case mixes a double-dash
  // switch, values given as separate arguments and the '-format=console' form.
  const base::CommandLineCase<CommandLine> cases[] = {
      {{}, {.service = {.env = ".env", .level = "INFO", .format = "pretty"}}},
      {{"--version", "-level", "WARN", "-format=console", "-env", "/etc/quarn/vellord.env"},
       {.version = true,
        .service = {.env = "/etc/quarn/vellord.env", .level = "WARN", .format = "console"}}},
  };
  base::ExpectCommandLines(NewFlagSet, cases);
}

TEST(CommandLine, UsageShowsEveryFlagWithItsHelp) {
  CommandLine commandLine;
  // Each string flag shows its type and default; the boolean version flag shows neither.
  EXPECT_EQ(NewFlagSet(commandLine).Usage(),
            "Usage of vellord:\n"
            "  -env string\n"
            "    \tEnvironment configuration file (default \".env\")\n"
            "  -format string\n"
            "    \tDebug output format (default \"pretty\")\n"
            "  -level string\n"
            "    \tLevel debugging enabled accross the board. [debug,info,warn,error] "
            "(default \"INFO\")\n"
            "  -version\n"
            "    \tShow application version and bail out.\n");
}

TEST(CommandLine, VersionAnswer) { EXPECT_EQ(VersionAnswer(), "Version: 0.6.2\n"); }

}  // namespace
}  // namespace vellord
