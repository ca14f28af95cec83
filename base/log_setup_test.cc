/*
 * Tests log_setup through the real process-wide logger. Each case calls initLogging, then checks
 * which levels are enabled, whether a written error record parses as JSON, and whether the app
 * field and an integer time appear. The fixture collects lines in a vector and resets the logger
 * after each test, so no setting reaches another test.
 */
#include "base/log_setup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace base::log {
namespace {

// Captures the logger's lines for one test and puts the logger back afterwards.
class LogSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { Reset(); }

  std::vector<std::string> lines_;
};

TEST_F(LogSetupTest, LevelAndFormatTexts) {
  struct Case {
    std::string level, format;
    // json says whether the error record written after setup parses as JSON. Console lines do not.
    bool debugShown, infoShown, warnShown, errorShown, json;
  } cases[] = {
      {"debug", "json", true, true, true, true, true},
      {"info", "console", false, true, true, true, true},
      {"warn", "pretty", false, false, true, true, false},
      {"error", "text", false, false, false, true, false},
      // The caller lower-cases; other texts are info and the console layout.
      {"trace", "JSON", false, true, true, true, false},
      {"WARN", "", false, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level + "/" + c.format);
    initLogging(c.level, c.format, "app");
    EXPECT_EQ(Enabled(Level::kDebug), c.debugShown);
    EXPECT_EQ(Enabled(Level::kInfo), c.infoShown);
    EXPECT_EQ(Enabled(Level::kWarn), c.warnShown);
    EXPECT_EQ(Enabled(Level::kError), c.errorShown);
    // The layout is checked both directly and through the written line, since "console" maps to
    // JSON while "JSON" in capitals does not.
    EXPECT_EQ(logFormatOf(c.format) == Format::kJson, c.json);
    lines_.clear();
    Logger().Error("boom");
    ASSERT_EQ(lines_.size(), 1u);
    // With allow_exceptions off, a console line comes back as a discarded value instead of
    // throwing.
    const auto record = nlohmann::json::parse(lines_[0], nullptr, false);
    EXPECT_EQ(!record.is_discarded(), c.json) << lines_[0];
  }
}

// A non-empty setting wins even over a different flag, and two empty texts give an empty text.
TEST_F(LogSetupTest, SettingBeatsFlagLowerCased) {
  struct Case {
    std::string_view setting, flag, chosen;
  } cases[] = {{"", "INFO", "info"}, {"DEBUG", "error", "debug"}, {"", "", ""},
               {"Json", "pretty", "json"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(chosenLogText(c.setting, c.flag), c.chosen);
  }
}

// A level text matching none of the four acts as info, so the app field still appears. Only debug
// drops it.
TEST_F(LogSetupTest, AppFieldAndUnixTimeOutsideDebug) {
  struct Case {
    std::string level, app;
    bool shown;
  } cases[] = {{"info", "quarn-ticketd", true},
               {"error", "nb-iot", true},
               {"nonsense", "vellor", true},
               {"debug", "quarn-ticketd", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level + " " + c.app);
    initLogging(c.level, "json", c.app);
    lines_.clear();
    Module("main").Error("boom");
    ASSERT_EQ(lines_.size(), 1u);
    // The layout here is always JSON, so parsing with exceptions on turns a bad line into a test
    // failure.
    const auto record = nlohmann::json::parse(lines_[0]);
    EXPECT_EQ(record.contains("app"), c.shown) << lines_[0];
    if (c.shown) {
      EXPECT_EQ(record["app"], c.app);
    }
    // initLogging always sets Unix-second times, so time is a JSON integer at every level.
    EXPECT_TRUE(record["time"].is_number_integer()) << lines_[0];
    EXPECT_EQ(record["module"], "main");
  }
}

}  // namespace
}  // namespace base::log
