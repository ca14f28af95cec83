#pragma once

// The options of vpnaudit: the version answer, the CSV export of the dock cache, and the
// dock audit with where its dock list comes from and how it reaches the docks.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/flags.h"

namespace vpnaudit {

inline constexpr std::string_view kProgram = "vpnaudit";
// The most workers the option "workers" takes; a higher count is a bad value (status 2).
inline constexpr int64_t kMaxWorkers = 256;

// The options' values. NewFlagSet stores the defaults; a plain CommandLine holds zero values.
struct CommandLine {
  std::string cache{};
  bool version = false;
  bool exportCache = false;  // the option "export": export the cache instead of the audit
  std::string exportFile{};
  std::string openvpn{};  // the VPN server's status file
  std::string mode{};     // exactly "telnet": ask the management interface; else the file
  std::string telnet{};
  std::string telnetPassword{};
  int64_t workers = 0;
  std::string repositoryUrl{};  // kept; no action uses it
  std::string sshPassword{};
  std::string knownHosts{};

  bool operator==(const CommandLine&) const = default;
};

// The program's options, writing into `out`, which must outlive the returned set. `out`
// holds the defaults once this returns.
[[nodiscard]] base::FlagSet NewFlagSet(CommandLine& out);

}  // namespace vpnaudit
