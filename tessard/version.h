#pragma once

// The version of this build, and the answer to the flag -version.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tessard {

inline constexpr std::string_view kVersion = "0.8.5";

// What -version writes to standard output.
inline std::string VersionAnswer() { return fmt::format("Quarn NB-IoT\nVersion: {}\n", kVersion); }

}  // namespace tessard
