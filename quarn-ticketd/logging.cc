#include "quarn-ticketd/logging.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace quarn_ticketd {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The setting when it is set, else the flag; lower-cased.
std::string chosen(std::string_view setting, std::string_view flag) {
  return lower(setting.empty() ? flag : setting);
}

}  // namespace

base::log::Level logLevelOf(std::string_view level) {
  using base::log::Level;
  if (level == "debug") return Level::kDebug;
  if (level == "warn") return Level::kWarn;
  if (level == "error") return Level::kError;
  return Level::kInfo;
}

base::log::Format logFormatOf(std::string_view format) {
  return format == "json" || format == "console" ? base::log::Format::kJson
                                                 : base::log::Format::kConsole;
}

void initLogging(std::string_view level, std::string_view format) {
  const base::log::Level chosenLevel = logLevelOf(level);
  base::log::SetTimeFormat(base::log::TimeFormat::kUnixSeconds);
  base::log::SetLevel(chosenLevel);
  base::log::SetFormat(logFormatOf(format));
  base::log::SetApp(chosenLevel == base::log::Level::kDebug ? std::string()
                                                            : std::string(kLogApp));
}

void setupLogging(std::string_view levelFlag, std::string_view formatFlag,
                  const config::Config& config) {
  initLogging(chosen(config.App.DebugLevel, levelFlag),
              chosen(config.App.DebugFormat, formatFlag));
}

}  // namespace quarn_ticketd
