#include "quarn-ticketd/command_line.h"

namespace quarn_ticketd {

using namespace std::chrono_literals;

base::FlagSet NewFlagSet(CommandLine& out) {
  base::FlagSet flags{std::string(kProgram)};
  base::AddServiceFlags(flags, out.service);
  flags.AddBool("version", &out.version, false, "Displays the application version.");
  base::AddMigrationFlags(flags, out.migration);
  flags.AddDuration("check-period", &out.checkPeriod, 30s, "Interval to check for new schedules");
  flags.AddBool("ignore-sync", &out.ignoreSync, false, "Set last sync to current time");
  flags.AddText("test-filter", &out.testFilter, "",
                "Test filter to retrieve specific keyholder schedules ie, "
                "firstName=kerrin&lastName=vallow");
  flags.AddBool("debug-body", &out.debugBody, false, "Debug print HTTP ticket body");
  return flags;
}

}  // namespace quarn_ticketd
