#include "quarn-ticketd/logging.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "tests/support/line_capture.h"

namespace quarn_ticketd {
namespace {

// Captures the logger's lines for one test and puts the logger back afterwards.
class LoggingTest : public ::testing::Test {
 protected:
  test_support::LineCapture log_;
};

TEST_F(LoggingTest, SettingWinsOverFlagAndBothAreLowerCased) {
  struct Case {
    std::string settingLevel, flagLevel, settingFormat, flagFormat;
    bool debugShown, infoShown, warnShown, json;
  } cases[] = {
      {"", "INFO", "", "pretty", false, true, true, false},
      {"DEBUG", "error", "", "pretty", true, true, true, false},
      {"", "trace", "", "JSON", false, true, true, true},
      {"", "Warn", "", "console", false, false, true, true},
      {"", "error", "Json", "pretty", false, false, false, true},
      {"warn", "debug", "text", "json", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settingLevel + "/" + c.flagLevel + " " + c.settingFormat + "/" + c.flagFormat);
    config::Config config;
    config.App.DebugLevel = c.settingLevel;
    config.App.DebugFormat = c.settingFormat;
    setupLogging(c.flagLevel, c.flagFormat, config);
    EXPECT_EQ(base::log::Enabled(base::log::Level::kDebug), c.debugShown);
    EXPECT_EQ(base::log::Enabled(base::log::Level::kInfo), c.infoShown);
    EXPECT_EQ(base::log::Enabled(base::log::Level::kWarn), c.warnShown);
    (void)log_.Take();
    base::log::Logger().Error("boom");
    const auto lines = log_.Take();
    ASSERT_EQ(lines.size(), 1u);
    const auto record = nlohmann::json::parse(lines[0], nullptr, false);
    EXPECT_EQ(!record.is_discarded(), c.json) << lines[0];
  }
}

TEST_F(LoggingTest, AppFieldIsTheDaemonsOutsideDebug) {
  struct Case {
    std::string level;
    bool app;
  } cases[] = {{"info", true}, {"error", true}, {"nonsense", true}, {"debug", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    setupLogging(c.level, "json", config::Config{});
    (void)log_.Take();
    base::log::Module("main").Error("boom");
    const auto lines = log_.Take();
    ASSERT_EQ(lines.size(), 1u);
    const auto record = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(record.contains("app"), c.app) << lines[0];
    if (c.app) {
      EXPECT_EQ(record["app"], "quarn-ticketd");
    }
    EXPECT_TRUE(record["time"].is_number_integer()) << lines[0];
    EXPECT_EQ(record["module"], "main");
  }
}

}  // namespace
}  // namespace quarn_ticketd
