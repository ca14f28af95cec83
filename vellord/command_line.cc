#include "vellord/command_line.h"

namespace vellord {

base::FlagSet NewFlagSet(CommandLine& out) {
  base::FlagSet flags{std::string(kProgram)};
  flags.AddBool("version", &out.version, false, "Show application version and bail out.");
  flags.AddText("level", &out.level, "INFO",
                "Level debugging enabled accross the board. [debug,info,warn,error]");
  flags.AddText("format", &out.format, "pretty", "Debug output format");
  flags.AddText("env", &out.env, ".env", "Environment configuration file");
  return flags;
}

}  // namespace vellord
