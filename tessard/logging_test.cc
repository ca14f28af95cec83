/*
 * Checks setupLogging end to end. For each combination of flags and settings, it compares the
 * returned choice, counts the records that pass the chosen level, and checks their layout,
 * whole-second time and app field. The fixture resets the process-wide logger around each test and
 * pins its clock, so each run writes the same records.
 */
#include "tessard/logging.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"

namespace tessard {
namespace {

class TessardConfig : public testing::Test {
 protected:
  void SetUp() override {
    base::log::Reset();
    // Pinned 750 ms past a whole second, so a time field of 1'700'000'000 shows that the fraction
    // is dropped.
    base::log::SetClock([] {
      return base::TimePoint(std::chrono::seconds(1'700'000'000)) + std::chrono::milliseconds(750);
    });
  }
  void TearDown() override { base::log::Reset(); }

  // setupLogging, then one record at each level; the lines written.
  std::vector<std::string> run(std::string_view levelFlag, std::string_view formatFlag,
                               const config::Config& config, LogChoice* choice = nullptr) {
    const LogChoice made = setupLogging(levelFlag, formatFlag, config);
    if (choice != nullptr) *choice = made;
    std::vector<std::string> lines;
    // The sink is set after setupLogging, so only the four records below are captured.
    base::log::SetSink([&lines](std::string_view line) { lines.emplace_back(line); });
    const auto log = base::log::Module("migration");
    log.Debug("d");
    log.Info("i");
    log.Warn("w");
    log.Error("e");
    // Cleared before returning, because the sink refers to the local lines.
    base::log::SetSink({});
    return lines;
  }
};

config::Config withApp(std::string level, std::string format) {
  config::Config c;
  c.App.DebugLevel = std::move(level);
  c.App.DebugFormat = std::move(format);
  return c;
}

TEST_F(TessardConfig, SettingBeatsFlagAndDecidesLevelLayoutAndApp) {
  struct Case {
    std::string name;
    std::string levelFlag, formatFlag, levelSetting, formatSetting;
    LogChoice choice;
    size_t records;  // of the four
    bool json;
    bool app;
  } cases[] = {
      {"DEBUG in the setting beats the flag error", "error", "json", "DEBUG", "", {"debug", "json"},
       4, true, false},
      {"error in the setting beats the flag debug", "debug", "json", "error", "", {"error", "json"},
       1, true, true},
      {"trace gives info", "trace", "json", "", "", {"trace", "json"}, 3, true, true},
      {"the flag's INFO", "INFO", "console", "", "", {"info", "console"}, 3, true, true},
      {"warn", "warn", "JSON", "", "", {"warn", "json"}, 2, true, true},
      {"text gives the console layout", "info", "json", "", "text", {"info", "text"}, 3, false,
       true},
      {"pretty gives the console layout", "info", "pretty", "", "", {"info", "pretty"}, 3, false,
       true},
  };
  // "trace" stays in the choice but filters like info: three records. Debug lets all four through
  // and leaves out the app field.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogChoice choice;
    const auto lines = run(c.levelFlag, c.formatFlag, withApp(c.levelSetting, c.formatSetting),
                           &choice);
    EXPECT_EQ(choice, c.choice);
    ASSERT_EQ(lines.size(), c.records);
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      if (!c.json) {
        // Console lines are not JSON, so the module and the app value are looked for as text.
        EXPECT_FALSE(nlohmann::json::accept(line));
        EXPECT_NE(line.find("migration"), std::string::npos);
        EXPECT_EQ(line.find("nb-iot") != std::string::npos, c.app);
        continue;
      }
      const auto record = nlohmann::json::parse(line);
      EXPECT_EQ(record["time"], 1'700'000'000);  // whole seconds
      EXPECT_EQ(record["module"], "migration");
      if (c.app) {
        EXPECT_EQ(record["app"], "nb-iot");
      } else {
        EXPECT_FALSE(record.contains("app"));
      }
    }
  }
}

}  // namespace
}  // namespace tessard
