#pragma once

// The version of this build, and the answer to the option -version.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vpnaudit {

inline constexpr std::string_view kVersion = "1.1.3";

// What -version writes to standard output.
inline std::string VersionAnswer() { return fmt::format("vpnaudit\nVersion: {}\n", kVersion); }

}  // namespace vpnaudit
