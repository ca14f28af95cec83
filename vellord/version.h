#pragma once

// The version of this build, and the answer to the flag -version.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vellord {

inline constexpr std::string_view kVersion = "0.6.2";

// What -version writes to standard output.
inline std::string VersionAnswer() { return fmt::format("Version: {}\n", kVersion); }

}  // namespace vellord
