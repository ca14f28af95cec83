/*
 * Checks vellord's logging set-up with base's clock fixed to kTime and its sink collecting lines:
 * for each level and format it writes one debug, one info and one module error record, then checks
 * which lines appear, whether they are JSON, and their app, time and module fields.
 */
#include "vellord/config/logging.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"

namespace vellord::config {
namespace {

using namespace std::chrono_literals;

// 2021-03-04 05:06:07.25 UTC.
constexpr base::TimePoint kTime{std::chrono::sys_days{std::chrono::year{2021} / 3 / 4} + 5h +
                                6min + 7s + 250ms};

// The logger's lines for one test; the logger is put back afterwards.
class Logging : public ::testing::Test {
 protected:
  // Runs before each test so every record carries the fixed time and lands in lines; Reset in
  // TearDown puts the logger back for other tests.
  void SetUp() override {
    base::log::SetClock([] { return kTime; });
    base::log::SetSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override { base::log::Reset(); }

  std::vector<std::string> lines;
};

TEST_F(Logging, LevelFormatAndApp) {
  struct Case {
    const char* level;
    const char* format;
    bool debug, info, json, app;
  } cases[] = {
      {"info", "json", false, true, true, true},
      {"warn", "json", false, false, true, true},
      {"error", "console", false, false, true, true},
      {"trace", "console", false, true, true, true},  // an unknown word gives info
      {"", "json", false, true, true, true},
      {"debug", "json", true, true, true, false},
      {"info", "pretty", false, true, false, true},
      {"info", "Pretty", false, true, false, true},  // not lower-cased here: still the layout
      {"debug", "pretty", true, true, false, false},
      {"warn", "text", false, false, false, true},
      {"WARN", "json", false, true, true, true},  // the caller lower-cases, not initLogging
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.level) + " " + c.format);
    initLogging(c.level, c.format);
    // Cleared after initLogging, so the count covers only the three records below and nothing from
    // earlier cases.
    lines.clear();
    base::log::Logger().Debug("debug record");
    base::log::Logger().Info("info record");
    base::log::Module("amq").Error("error record");
    const std::vector<std::string> shown = lines;
    // The error record always shows; debug and info add one line each when the level lets them
    // through, so warn gives 1 line and debug gives 3.
    ASSERT_EQ(shown.size(), (c.debug ? 1u : 0u) + (c.info ? 1u : 0u) + 1u);
    for (const std::string& line : shown) {
      SCOPED_TRACE(line);
      const auto record = nlohmann::json::parse(line, nullptr, false);
      // Parsing with exceptions off yields a discarded value for a line that is not JSON, which
      // marks the console layout.
      EXPECT_EQ(!record.is_discarded(), c.json);
      if (c.json) {
        EXPECT_EQ(record.contains("app"), c.app);
        if (c.app) {
          EXPECT_EQ(record["app"], "vellor");
        }
        EXPECT_EQ(record["time"], 1614834367);  // Unix seconds, an integer
      } else {
        EXPECT_EQ(line.find(" app=vellor") != std::string::npos, c.app);
        EXPECT_NE(line.find("record"), std::string::npos);
      }
    }
    // A module only where one was named.
    const auto last = nlohmann::json::parse(shown.back(), nullptr, false);
    if (c.json) {
      EXPECT_EQ(last["module"], "amq");
      const auto first = nlohmann::json::parse(shown.front());
      // With a single line the first record is the module one, so the no-module check needs two or
      // more lines.
      if (shown.size() > 1) {
        EXPECT_FALSE(first.contains("module"));
      }
    }
  }
}

}  // namespace
}  // namespace vellord::config
