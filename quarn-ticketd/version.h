#pragma once

// The version of this build, and the answer to the flag -version.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quarn_ticketd {

inline constexpr std::string_view kVersion = "0.7.3";
inline constexpr std::string_view kBuildDate = "2025-02-04 08:38:00";

// What -version writes to standard output.
inline std::string VersionAnswer() {
  return fmt::format("quarn-ticketd version: {}\nBuild date: {}\n", kVersion, kBuildDate);
}

}  // namespace quarn_ticketd
