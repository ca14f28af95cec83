/*
 * Picks the level and format texts, setting before flag, starts the process-wide logger with them
 * and kLogApp, and returns both texts.
 */
#include "tessard/logging.h"

#include "base/log_setup.h"

namespace tessard {

LogChoice setupLogging(std::string_view levelFlag, std::string_view formatFlag,
                       const config::Config& config) {
  LogChoice choice{.level = base::log::chosenLogText(config.App.DebugLevel, levelFlag),
                   .format = base::log::chosenLogText(config.App.DebugFormat, formatFlag)};
  base::log::initLogging(choice.level, choice.format, kLogApp);
  return choice;
}

}  // namespace tessard
