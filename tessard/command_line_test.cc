/*
 * Checks the tessard flag set. Parsing nothing yields kDefaults, and a full argument list lands in
 * every field. The usage text lists each flag with its help and default, and the version answer is
 * pinned exactly.
 */
#include "tessard/command_line.h"

#include <gtest/gtest.h>

#include "base/flags_for_test.h"

#include "tessard/version.h"

namespace tessard {
namespace {

// Fields left out here stay at their zero values: version and migrate false, password and
// metric-listen empty.
const CommandLine kDefaults{
    .service = {.env = ".env", .level = "INFO", .format = "pretty"},
    .migration = {.host = "127.0.0.1", .port = 3306, .username = "root"},
    .mode = "worker",
};

TEST(CommandLine, DefaultsAndParsedValues) {
  // Both spellings, -name=value and -name value, appear here. "-mode MQTT" shows the flag keeps
  // the text as given, case included; the flag set makes no choice between worker, mqtt and ota.
  const base::CommandLineCase<CommandLine> cases[] = {
      {{}, kDefaults},
      {{"-env=t.env", "-version", "-level", "error", "-format=json", "-migrate", "-host=db",
        "-port", "3307", "-username=admin", "-password=pw", "-metric-listen", ":2113", "-mode",
        "MQTT"},
       {.service = {.env = "t.env", .level = "error", .format = "json"},
        .version = true,
        .migration = {.migrate = true, .host = "db", .port = 3307, .username = "admin",
                      .password = "pw"},
        .metricListen = ":2113",
        .mode = "MQTT"}},
  };
  base::ExpectCommandLines(NewFlagSet, cases);
}

// Flags come out sorted by name, not in registration order. Boolean flags show no type, and a
// default is printed only when it is not empty or zero, so metric-listen and password have none.
TEST(CommandLine, UsageShowsEveryFlagWithItsHelp) {
  CommandLine commandLine;
  EXPECT_EQ(NewFlagSet(commandLine).Usage(),
            "Usage of tessard:\n"
            "  -env string\n"
            "    \tEnvironment configuration file (default \".env\")\n"
            "  -format string\n"
            "    \tDebug output format (default \"pretty\")\n"
            "  -host string\n"
            "    \tDatabase host (default \"127.0.0.1\")\n"
            "  -level string\n"
            "    \tLevel debugging enabled accross the board. [debug,info,warn,error] "
            "(default \"INFO\")\n"
            "  -metric-listen string\n"
            "    \tListens for metrics requests on this address, ie :2113\n"
            "  -migrate\n"
            "    \tMigrate the database\n"
            "  -mode string\n"
            "    \tMode: [worker | mqtt | ota] (default \"worker\")\n"
            "  -password string\n"
            "    \tDatabase migration password\n"
            "  -port int\n"
            "    \tDatbase port (default 3306)\n"
            "  -username string\n"
            "    \tDatabase migration user (default \"root\")\n"
            "  -version\n"
            "    \tDisplays the application version.\n");
}

// Pins the exact two-line text VersionAnswer returns, each line ending in a newline.
TEST(CommandLine, VersionAnswer) { EXPECT_EQ(VersionAnswer(), "Quarn NB-IoT\nVersion: 0.8.5\n"); }

}  // namespace
}  // namespace tessard
