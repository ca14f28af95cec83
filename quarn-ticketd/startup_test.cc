/*
 * Tests the two clamps used at start. A value at or above its floor passes through with no log
 * line; a lower one is raised to the floor with exactly one warning from module "main". The
 * fixture captures the log lines, and takeWarning drains them after each call, so each case sees
 * only its own output.
 */
#include "quarn-ticketd/startup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "tests/support/line_capture.h"

namespace quarn_ticketd {
namespace {

using namespace std::chrono_literals;

class RaisedValuesTest : public ::testing::Test {
 protected:
  // The one warning written since the last call, or "" when there was none.
  std::string takeWarning() {
    // Take drains the capture, so the next case starts empty.
    const auto lines = log_.Take();
    std::string message;
    for (const auto& line : lines) {
      const auto record = nlohmann::json::parse(line);
      EXPECT_EQ(record["level"], "warn");
      EXPECT_EQ(record["module"], "main");
      message = record["message"];
    }
    // More than one line for a single call fails the test.
    EXPECT_LE(lines.size(), 1u);
    return message;
  }

  test_support::LineCapture log_;
};

TEST_F(RaisedValuesTest, CheckPeriodIsAtLeastOneSecond) {
  struct Case {
    base::Duration flag, want;
    std::string warning;
  } cases[] = {
      {30s, 30s, ""},
      {1s, 1s, ""},
      {45500ms, 45500ms, ""},
      {999ms, 1s, "Check period 999ms is below one second, using 1s"},
      {0s, 1s, "Check period 0s is below one second, using 1s"},
      {-5s, 1s, "Check period -5s is below one second, using 1s"},
  };
  // The cases cover: exactly 1s kept, a fractional 45500ms kept, and 999ms, zero and negative
  // raised.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    EXPECT_EQ(loopCheckPeriod(c.flag), c.want);
    EXPECT_EQ(takeWarning(), c.warning);
  }
}

TEST_F(RaisedValuesTest, WorkerCountIsAtLeastOne) {
  struct Case {
    int configured, want;
    std::string warning;
  } cases[] = {
      {2, 2, ""},
      {1, 1, ""},
      {0, 1, "APP_LOG_WORKER_COUNT 0 is below 1, using 1"},
      {-3, 1, "APP_LOG_WORKER_COUNT -3 is below 1, using 1"},
  };
  // The cases cover: exactly 1 kept, and zero and negative raised.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    EXPECT_EQ(logWorkerCount(c.configured), c.want);
    EXPECT_EQ(takeWarning(), c.warning);
  }
}

}  // namespace
}  // namespace quarn_ticketd
