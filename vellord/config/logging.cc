/*
 * Applies base's logging set-up for vellord, passing kLogApp as the value of the app field.
 */
#include "vellord/config/logging.h"

#include "base/log_setup.h"

namespace vellord::config {

void initLogging(std::string_view level, std::string_view format) {
  base::log::initLogging(level, format, kLogApp);
}

}  // namespace vellord::config
