/*
 * Turns a service's level and layout texts into logger settings. chosenLogText picks and
 * lower-cases the text, logLevelOf and logFormatOf map it, and initLogging applies Unix-second
 * times, the level, the layout and the app field.
 */
#include "base/log_setup.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace base::log {

std::string chosenLogText(std::string_view setting, std::string_view flag) {
  // An empty setting falls back to the flag, so ("", "INFO") gives "info". When both are empty the
  // result is empty, which logLevelOf reads as info.
  std::string out(setting.empty() ? flag : setting);
  // Each char is cast to unsigned char before tolower, because passing a negative value for a byte
  // above 127 is undefined.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

Level logLevelOf(std::string_view level) {
  if (level == "debug") return Level::kDebug;
  if (level == "warn") return Level::kWarn;
  if (level == "error") return Level::kError;
  // Matching is exact and case-sensitive, so "WARN" and "trace" both fall through to info.
  return Level::kInfo;
}

Format logFormatOf(std::string_view format) {
  return format == "json" || format == "console" ? Format::kJson : Format::kConsole;
}

void initLogging(std::string_view level, std::string_view format, std::string_view app) {
  const Level chosenLevel = logLevelOf(level);
  SetTimeFormat(TimeFormat::kUnixSeconds);
  SetLevel(chosenLevel);
  SetFormat(logFormatOf(format));
  // At debug level the records carry no "app", as the services always wrote them.
  SetApp(chosenLevel == Level::kDebug ? std::string() : std::string(app));
}

}  // namespace base::log
