#pragma once

// The version of this build, and the answer to the flag -version.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quarn_ticketd {

// Set by the build (the CMake cache variables QUARN_TICKETD_VERSION and
// QUARN_TICKETD_BUILD_DATE).
inline constexpr std::string_view kVersion = QUARN_TICKETD_VERSION;
inline constexpr std::string_view kBuildDate = QUARN_TICKETD_BUILD_DATE;

// What -version writes to standard output.
inline std::string VersionAnswer() {
  return fmt::format("quarn-ticketd version: {}\nBuild date: {}\n", kVersion, kBuildDate);
}

}  // namespace quarn_ticketd
