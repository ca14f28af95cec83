#include "tessard/command_line.h"

namespace tessard {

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
  flags.AddText("metric-listen", &out.metricListen, "",
                "Listens for metrics requests on this address, ie :2113");
  flags.AddText("mode", &out.mode, "worker", "Mode: [worker | mqtt | ota]");
  return flags;
}

}  // namespace tessard
