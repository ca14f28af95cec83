#include "quarn-ticketd/command_line.h"

namespace quarn_ticketd {

using namespace std::chrono_literals;

base::FlagSet NewFlagSet(CommandLine& out) {
  base::FlagSet flags{std::string(kProgram)};
  flags.AddText("env", &out.env, ".env", "Environment configuration file");
  flags.AddBool("version", &out.version, false, "Displays the application version.");
  flags.AddText("level", &out.level, "INFO",
                "Level debugging enabled accross the board. [debug,info,warn,error]");
  flags.AddText("format", &out.format, "pretty", "Debug output format");
  flags.AddBool("migrate", &out.migrate, false, "Migrate the database");
  flags.AddText("host", &out.host, "127.0.0.1", "Database host");
  flags.AddInt("port", &out.port, 3306, "Datbase port");
  flags.AddText("username", &out.username, "root", "Database migration user");
  flags.AddText("password", &out.password, "", "Database migration password").Secret();
  flags.AddDuration("check-period", &out.checkPeriod, 30s, "Interval to check for new schedules");
  flags.AddBool("ignore-sync", &out.ignoreSync, false, "Set last sync to current time");
  flags.AddText("test-filter", &out.testFilter, "",
                "Test filter to retrieve specific keyholder schedules ie, "
                "firstName=kerrin&lastName=vallow");
  flags.AddBool("debug-body", &out.debugBody, false, "Debug print HTTP ticket body");
  return flags;
}

}  // namespace quarn_ticketd
