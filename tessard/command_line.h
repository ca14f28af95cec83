#pragma once

// The command line of tessard: start-up actions (version, migrate), logging, the database
// account of the migration, the metrics address and the mode the process runs in.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/flags.h"
#include "base/service_flags.h"

namespace tessard {

inline constexpr std::string_view kProgram = "tessard";

// The flags' values. NewFlagSet stores the defaults; a plain CommandLine holds zero values.
struct CommandLine {
  base::ServiceFlags service{};
  bool version = false;
  base::MigrationFlags migration{};
  std::string metricListen{};  // empty: no metrics endpoint
  std::string mode{};          // exactly "mqtt" or "ota"; anything else runs the worker

  bool operator==(const CommandLine&) const = default;
};

// The program's flags, writing into `out`, which must outlive the returned set. `out`
// holds the defaults once this returns.
[[nodiscard]] base::FlagSet NewFlagSet(CommandLine& out);

}  // namespace tessard
