#include "quarn-ticketd/logging.h"

#include "base/log_setup.h"

namespace quarn_ticketd {

void setupLogging(std::string_view levelFlag, std::string_view formatFlag,
                  const config::Config& config) {
  base::log::initLogging(base::log::chosenLogText(config.App.DebugLevel, levelFlag),
                         base::log::chosenLogText(config.App.DebugFormat, formatFlag), kLogApp);
}

}  // namespace quarn_ticketd
