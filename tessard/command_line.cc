/*
 * Builds the tessard flag set: the shared service and migration flags, plus version, metric-listen
 * and mode, each bound to a field of `out`, which receives the defaults at registration.
 */
#include "tessard/command_line.h"

namespace tessard {

base::FlagSet NewFlagSet(CommandLine& out) {
  base::FlagSet flags{std::string(kProgram)};
  base::AddServiceFlags(flags, out.service);
  flags.AddBool("version", &out.version, false, "Displays the application version.");
  base::AddMigrationFlags(flags, out.migration);
  flags.AddText("metric-listen", &out.metricListen, "",
                "Listens for metrics requests on this address, ie :2113");
  flags.AddText("mode", &out.mode, "worker", "Mode: [worker | mqtt | ota]");
  return flags;
}

}  // namespace tessard
