#pragma once

// How tessard's records look once its settings are read: the level and layout from the
// settings (APP_DEBUG_LEVEL, APP_DEBUG_FORMAT) or else the flags (-level, -format), times in
// whole Unix seconds, everything on standard error, and the field "app" = "nb-iot" on every
// record outside debug level (none at debug level). Until setupLogging runs, the logger keeps
// its initial state: JSON lines on standard error.
//
// setupLogging changes the one process-wide logger; call it on the main thread at start-up.

#include <string>
#include <string_view>

#include "tessard/config/config.h"

namespace tessard {

// The value of the field "app" outside debug level.
inline constexpr std::string_view kLogApp = "nb-iot";
// The name of the platform pool's worker-number log field.
inline constexpr std::string_view kPoolWorkerField = "ukzWorkerID";

// The texts the logger was set up with, lower-cased: the ota road needs the format
// ("pretty" decides its request log).
struct LogChoice {
  std::string level;
  std::string format;

  bool operator==(const LogChoice&) const = default;
};

// The setting where it is not empty, else the flag, each lower-cased; then
// base::log::initLogging with them and kLogApp. "debug", "warn" and "error" are those levels
// and any other text info; "json" and "console" give JSON lines, any other text the console
// layout.
LogChoice setupLogging(std::string_view levelFlag, std::string_view formatFlag,
                       const config::Config& config);

}  // namespace tessard
