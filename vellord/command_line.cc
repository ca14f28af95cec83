/*
 * Builds vellord's flag set: a version switch plus the shared service flags, all writing into the
 * caller's CommandLine.
 */
#include "vellord/command_line.h"

namespace vellord {

base::FlagSet NewFlagSet(CommandLine& out) {
  base::FlagSet flags{std::string(kProgram)};
  flags.AddBool("version", &out.version, false, "Show application version and bail out.");
  base::AddServiceFlags(flags, out.service);
  return flags;
}

}  // namespace vellord
