#pragma once

// How the daemon's records look once its settings are read: level and layout from the
// settings file or the command line, record times in Unix seconds, and the field "app"
// outside debug level. Until setupLogging runs, the logger keeps its initial state (JSON
// lines with RFC 3339 times), so the first records of a start look the same everywhere.
//
// Both calls change the one process-wide logger; make them on the main thread at start-up.

#include <string_view>

#include "base/log.h"
#include "quarn-ticketd/common/config/config.h"

namespace quarn_ticketd {

// The value of the field "app" of every record outside debug level.
inline constexpr std::string_view kLogApp = "quarn-ticketd";

// The level and the layout that `initLogging` makes of its texts (letter case counts; the
// caller lower-cases): "debug", "info", "warn", "error", any other text info; "json" and
// "console" JSON lines, any other text the console layout.
[[nodiscard]] base::log::Level logLevelOf(std::string_view level);
[[nodiscard]] base::log::Format logFormatOf(std::string_view format);

// Sets up the logger: Unix-second times, the level and layout above, and "app" unless the
// level is debug.
void initLogging(std::string_view level, std::string_view format);

// initLogging with the lower-cased setting (App.DebugLevel, App.DebugFormat) where it is not
// empty, else the lower-cased flag (-level, -format).
void setupLogging(std::string_view levelFlag, std::string_view formatFlag,
                  const config::Config& config);

}  // namespace quarn_ticketd
