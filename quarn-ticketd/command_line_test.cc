#include "quarn-ticketd/command_line.h"

#include <gtest/gtest.h>

#include "base/flags_for_test.h"

#include "quarn-ticketd/version.h"

namespace quarn_ticketd {
namespace {

using namespace std::chrono_literals;

const CommandLine kDefaults{
    .service = {.env = ".env", .level = "INFO", .format = "pretty"},
    .migration = {.host = "127.0.0.1", .port = 3306, .username = "root"},
    .checkPeriod = 30s,
};

TEST(CommandLine, DefaultsAndParsedValues) {
  const base::CommandLineCase<CommandLine> cases[] = {
      {{}, kDefaults},
      {{"-env", "/etc/quarn/ticketd.env", "-version", "-level=debug", "-format", "json",
        "-migrate", "-host", "db", "-port=0x0cea", "-username", "admin", "-password", "pw",
        "-check-period=1m30s", "-ignore-sync", "-test-filter", "firstName=a", "-debug-body"},
       {.service = {.env = "/etc/quarn/ticketd.env", .level = "debug", .format = "json"},
        .version = true,
        .migration = {.migrate = true, .host = "db", .port = 3306, .username = "admin",
                      .password = "pw"},
        .checkPeriod = 90s,
        .ignoreSync = true,
        .testFilter = "firstName=a",
        .debugBody = true}},
  };
  base::ExpectCommandLines(NewFlagSet, cases);
}

TEST(CommandLine, UsageShowsEveryFlagWithItsHelp) {
  CommandLine commandLine;
  EXPECT_EQ(NewFlagSet(commandLine).Usage(),
            "Usage of quarn-ticketd:\n"
            "  -check-period duration\n"
            "    \tInterval to check for new schedules (default 30s)\n"
            "  -debug-body\n"
            "    \tDebug print HTTP ticket body\n"
            "  -env string\n"
            "    \tEnvironment configuration file (default \".env\")\n"
            "  -format string\n"
            "    \tDebug output format (default \"pretty\")\n"
            "  -host string\n"
            "    \tDatabase host (default \"127.0.0.1\")\n"
            "  -ignore-sync\n"
            "    \tSet last sync to current time\n"
            "  -level string\n"
            "    \tLevel debugging enabled accross the board. [debug,info,warn,error] "
            "(default \"INFO\")\n"
            "  -migrate\n"
            "    \tMigrate the database\n"
            "  -password string\n"
            "    \tDatabase migration password\n"
            "  -port int\n"
            "    \tDatbase port (default 3306)\n"
            "  -test-filter string\n"
            "    \tTest filter to retrieve specific keyholder schedules ie, "
            "firstName=kerrin&lastName=vallow\n"
            "  -username string\n"
            "    \tDatabase migration user (default \"root\")\n"
            "  -version\n"
            "    \tDisplays the application version.\n");
}

TEST(CommandLine, VersionAnswer) {
  EXPECT_EQ(VersionAnswer(), "quarn-ticketd version: 0.7.3\nBuild date: 2025-02-04 08:38:00\n");
}

}  // namespace
}  // namespace quarn_ticketd
