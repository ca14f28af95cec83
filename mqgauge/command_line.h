#pragma once

// The options of mqgauge: which queue on which broker, and the broker account.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/flags.h"

namespace mqgauge {

inline constexpr std::string_view kProgram = "mqgauge";

// The options' values, kept for the run. NewFlagSet stores the defaults; a plain
// CommandLine holds zero values.
struct CommandLine {
  std::string queue{};
  std::string host{};
  std::string username{};
  std::string password{};
  std::string protocol{};  // the scheme of the connection URL
  int64_t port = 0;

  bool operator==(const CommandLine&) const = default;
};

// The program's options, writing into `out`, which must outlive the returned set. `out`
// holds the defaults once this returns.
[[nodiscard]] base::FlagSet NewFlagSet(CommandLine& out);

}  // namespace mqgauge
