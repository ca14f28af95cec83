#pragma once

// The command line of vellord: the version answer, logging and the configuration file.

#include <string>
#include <string_view>

#include "base/flags.h"
#include "base/service_flags.h"

namespace vellord {

inline constexpr std::string_view kProgram = "vellord";

// The flags' values. NewFlagSet stores the defaults; a plain CommandLine holds zero values.
struct CommandLine {
  bool version = false;
  base::ServiceFlags service{};

  bool operator==(const CommandLine&) const = default;
};

// The program's flags, writing into `out`, which must outlive the returned set. `out`
// holds the defaults once this returns.
[[nodiscard]] base::FlagSet NewFlagSet(CommandLine& out);

}  // namespace vellord
