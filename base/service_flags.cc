#include "base/service_flags.h"

namespace base {

void AddServiceFlags(FlagSet& flags, ServiceFlags& out) {
  flags.AddText("env", &out.env, ".env", "Environment configuration file");
  flags.AddText("level", &out.level, "INFO",
                "Level debugging enabled accross the board. [debug,info,warn,error]");
  flags.AddText("format", &out.format, "pretty", "Debug output format");
}

void AddMigrationFlags(FlagSet& flags, MigrationFlags& out) {
  flags.AddBool("migrate", &out.migrate, false, "Migrate the database");
  flags.AddText("host", &out.host, "127.0.0.1", "Database host");
  flags.AddInt("port", &out.port, 3306, "Datbase port");
  flags.AddText("username", &out.username, "root", "Database migration user");
  flags.AddText("password", &out.password, "", "Database migration password").Secret();
}

}  // namespace base
