#pragma once

// vellord's records once its flags are read: base's set-up (Unix-second times, the level and
// layout from the lower-cased flags) with the field "app" set to "vellor" on every record,
// unless the level is debug, when no record carries it.
//
// Changes the one process-wide logger; call it on the main thread at start-up.

#include <string_view>

namespace vellord::config {

// The value of the field "app" outside debug level.
inline constexpr std::string_view kLogApp = "vellor";

// `level` and `format` as the caller lower-cased them: "debug", "warn" and "error" select
// those levels and any other text info; "json" and "console" give JSON lines on standard
// error and any other text ("pretty", the default) the console layout.
void initLogging(std::string_view level, std::string_view format);

}  // namespace vellord::config
