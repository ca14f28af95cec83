#pragma once

// How a service's records look once its settings are read: the level and layout chosen by
// a text each (from its settings file or command line), record times in Unix seconds, and
// the field "app" with the program's own name outside debug level. Until initLogging runs,
// the logger keeps its initial state (JSON lines with RFC 3339 times, see log.h), so the
// first records of a start look the same in every program.
//
//   base::log::initLogging("info", "pretty", "quarn-ticketd");
//
// initLogging changes the one process-wide logger; call it on the main thread at start-up.
// The two readers are pure.

#include <string>
#include <string_view>

#include "base/log.h"

namespace base::log {

// The level and the layout that initLogging makes of its texts (letter case counts; the
// caller lower-cases): "debug", "info", "warn", "error", any other text info; "json" and
// "console" JSON lines, any other text ("pretty", the usual default) the console layout.
[[nodiscard]] Level logLevelOf(std::string_view level);
[[nodiscard]] Format logFormatOf(std::string_view format);

// The text a level or a layout is chosen by: `setting` (from the settings file) when it is
// not empty, else `flag` (from the command line), lower-cased either way.
[[nodiscard]] std::string chosenLogText(std::string_view setting, std::string_view flag);

// Sets up the logger: Unix-second times, the level and layout above, and the field "app"
// with the text `app` on every record unless the level is debug.
void initLogging(std::string_view level, std::string_view format, std::string_view app);

}  // namespace base::log
