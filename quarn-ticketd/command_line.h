#pragma once

// The command line of quarn-ticketd: start-up actions (version, migrate), logging, the
// database account of the migration, and a few run-time values of the main loop.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/flags.h"
#include "base/service_flags.h"
#include "base/parse.h"

namespace quarn_ticketd {

inline constexpr std::string_view kProgram = "quarn-ticketd";

// The flags' values. NewFlagSet stores the defaults; a plain CommandLine holds zero values.
struct CommandLine {
  base::ServiceFlags service{};
  bool version = false;
  base::MigrationFlags migration{};
  base::Duration checkPeriod{};
  bool ignoreSync = false;
  std::string testFilter{};
  bool debugBody = false;

  bool operator==(const CommandLine&) const = default;
};

// The program's flags, writing into `out`, which must outlive the returned set. `out`
// holds the defaults once this returns.
[[nodiscard]] base::FlagSet NewFlagSet(CommandLine& out);

}  // namespace quarn_ticketd
