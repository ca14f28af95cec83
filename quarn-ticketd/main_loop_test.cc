#include "quarn-ticketd/main_loop.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/virtual_clock.h"
#include "quarn-ticketd/models/store_test_fixture.h"
#include "tests/support/line_capture.h"

namespace quarn_ticketd {
namespace {

using namespace std::chrono_literals;

constexpr int64_t T = 1'700'000'000;  // the present when the loop starts

// Virtual time: it moves only when a fake takes time or the loop sleeps.
using VirtualClock = base::VirtualClock;

// The handlers and the walk, each noting what it did in `trace`: "W" a walk, "H" a
// schedule handed over, "P" a pass.
struct Fakes final : handlers::IScheduleHandler, handlers::IEventHandler {
  explicit Fakes(VirtualClock& clock) : clock(clock) {}

  base::Status walk(int64_t start, int64_t span, const quarn::HandleSchedule& callback) {
    trace += "W";
    walks.push_back(start);
    spans.push_back(span);
    callback(quarn::Schedule{}, quarn::GroupMap{});
    clock.Advance(walkTakes);
    if (walkFails) return base::Fail(base::Error("schedule url not found"));
    return base::Ok();
  }
  void handleSchedule(const quarn::Schedule&, const quarn::GroupMap&) override { trace += "H"; }
  void CheckLogs() override {
    trace += "P";
    clock.Advance(passTakes.empty() ? 0s : passTakes.front());
    if (!passTakes.empty()) passTakes.erase(passTakes.begin());
  }

  VirtualClock& clock;
  base::Duration walkTakes{0};
  bool walkFails = false;
  std::vector<base::Duration> passTakes;  // one a pass, in order; none left: 0 s
  std::string trace;
  std::vector<int64_t> walks, spans;
};

class MainLoopTest : public ::testing::Test, public models::StoreFixture {
 protected:
  void SetUp() override {
    Open(base::db::Engine::kSqlite);
    log_.emplace();
  }
  void TearDown() override {
    log_.reset();
    Close();
  }

  void storeCursor(int64_t seconds) {
    models::LastSync row{.ID = kCursorRowId, .LastCheckTime = seconds};
    ASSERT_TRUE(store().CreateLastSync(row, base::TimePoint(std::chrono::seconds(T))));
  }
  int64_t storedCursor() {
    auto row = store().FindLastSync(kCursorRowId);
    EXPECT_TRUE(row) << row.error().Text();
    return row ? row->LastCheckTime : -1;
  }
  // The records whose message is `message`.
  std::vector<nlohmann::json> records(const std::string& message) {
    std::vector<nlohmann::json> out;
    for (const auto& l : log_->Lines()) {
      auto r = nlohmann::json::parse(l);
      if (r.value("message", "") == message) out.push_back(r);
    }
    return out;
  }

  base::Gauge gauge_{"test_schedule_time", "walk"};

 private:
  // From the end of the set-up on: the migration's lines are not the loop's.
  std::optional<test_support::LineCapture> log_;
};

TEST_F(MainLoopTest, CursorRulesInVirtualTime) {
  struct Case {
    std::string name;
    std::optional<int64_t> stored;  // none: an empty table
    bool ignoreSync;
    base::Duration period;
    base::Duration walkTakes;
    bool walkFails;
    std::vector<base::Duration> passTakes;
    // Per cycle: what ran, where the walk started, the cursor afterwards (also stored).
    std::vector<std::string> traces;
    std::vector<int64_t> walks, cursors;
    std::vector<int64_t> sleeps;  // milliseconds, all cycles
    int behindWarnings;
  } cases[] = {
      {"first start: the catch-up ends at once, then pass 10 s, 45 s and 2 h",
       std::nullopt, false, 30s, 0s, false, {10s, 45s, 2h},
       {"WH", "WHP", "WHP", "WHP"},
       {T, T, T + 30, T + 85},
       {T, T + 30, T + 85, T + 3685},
       {30000}, 1},
      {"restart after five hours: five steps of 3600, then halving with the step kept",
       T - 5 * 3600, false, 30s, 10s, false, {},
       {"WH", "WH", "WH", "WH", "WH", "WH", "WH", "WHP"},
       {T - 18000, T - 14400, T - 10800, T - 7200, T - 3600, T, T + 56, T + 56},
       {T - 14400, T - 10800, T - 7200, T - 3600, T, T + 56, T + 56, T + 86},
       {30000}, 0},
      {"a period of 45.5 s compares and adds 45 s and sleeps 45.5 s",
       std::nullopt, false, 45500ms, 0s, false, {10s, 45s},
       {"WH", "WHP", "WHP"},
       {T, T, T + 45},
       {T, T + 45, T + 100},
       {45500}, 0},
      {"ignore-sync walks from the start time and overwrites the stored cursor",
       T - 5 * 3600, true, 30s, 0s, false, {},
       {"WH", "WHP"},
       {T, T},
       {T, T + 30},
       {30000}, 0},
      {"a failing walk changes nothing else",
       std::nullopt, false, 30s, 0s, true, {10s},
       {"WH", "WHP"},
       {T, T},
       {T, T + 30},
       {30000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cursor row for each case.
    ASSERT_TRUE(db().Exec("DELETE FROM last_sync"));
    if (c.stored) storeCursor(*c.stored);
    VirtualClock clock(T, VirtualClock::SleepMode::kMoveTime);
    Fakes fakes(clock);
    fakes.walkTakes = c.walkTakes;
    fakes.walkFails = c.walkFails;
    fakes.passTakes = c.passTakes;
    auto cursor = prepareCursor(store(), clock, c.ignoreSync);
    ASSERT_TRUE(cursor) << cursor.error().Text();
    EXPECT_EQ(storedCursor(), c.stored.value_or(T));
    const size_t warningsBefore = records("We are behind adjusting to request window size").size();

    MainLoop loop(store(), clock,
                  [&](int64_t start, int64_t span, const quarn::HandleSchedule& callback) {
                    return fakes.walk(start, span, callback);
                  },
                  fakes, fakes, c.period, *cursor, gauge_);
    std::vector<std::string> traces;
    std::vector<int64_t> cursors;
    for (size_t i = 0; i < c.traces.size(); ++i) {
      fakes.trace.clear();
      loop.runCycle();
      traces.push_back(fakes.trace);
      cursors.push_back(loop.cursor());
      EXPECT_EQ(storedCursor(), loop.cursor()) << "cycle " << i + 1;
    }
    EXPECT_EQ(traces, c.traces);
    EXPECT_EQ(fakes.walks, c.walks);
    EXPECT_EQ(cursors, c.cursors);
    EXPECT_EQ(clock.Sleeps(), c.sleeps);
    EXPECT_FALSE(loop.catchingUp());
    EXPECT_EQ(fakes.spans, std::vector<int64_t>(c.traces.size(), kWindowSeconds));
    const auto warnings = records("We are behind adjusting to request window size");
    EXPECT_EQ(warnings.size() - warningsBefore, static_cast<size_t>(c.behindWarnings));
    for (const auto& w : warnings) {
      EXPECT_EQ(w["level"], "warn");
      EXPECT_FALSE(w.contains("module"));
    }
  }
  const auto ignored = records("Set last check to now.");
  ASSERT_EQ(ignored.size(), 1u);  // the one case with ignore-sync
  EXPECT_EQ(ignored[0]["module"], "testing");
  EXPECT_EQ(ignored[0]["level"], "info");
}

TEST_F(MainLoopTest, TheStepIsKeptBetweenCatchUpCyclesAndHalvesBelowThePeriod) {
  // Five hours behind with 10 s walks: 3600 five times, then 56 (kept for the next cycle),
  // then 28, below the period, which ends the catch-up.
  storeCursor(T - 5 * 3600);
  VirtualClock clock(T, VirtualClock::SleepMode::kMoveTime);
  Fakes fakes(clock);
  fakes.walkTakes = 10s;
  auto cursor = prepareCursor(store(), clock, false);
  ASSERT_TRUE(cursor);
  MainLoop loop(store(), clock,
                [&](int64_t s, int64_t span, const quarn::HandleSchedule& cb) {
                  return fakes.walk(s, span, cb);
                },
                fakes, fakes, 30s, *cursor, gauge_);
  std::vector<int64_t> steps;
  std::vector<bool> catchingUp;
  for (int i = 0; i < 7; ++i) {
    loop.runCycle();
    steps.push_back(loop.step());
    catchingUp.push_back(loop.catchingUp());
  }
  EXPECT_EQ(steps, (std::vector<int64_t>{3600, 3600, 3600, 3600, 3600, 56, 28}));
  EXPECT_EQ(catchingUp, (std::vector<bool>{true, true, true, true, true, true, false}));
}

TEST_F(MainLoopTest, GaugeHoldsTheWalkInWholeMilliseconds) {
  struct Case {
    base::Duration walk;
    double gauge;
  } cases[] = {{1900us, 1}, {0us, 0}, {999us, 0}, {2500ms, 2500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gauge);
    VirtualClock clock(T, VirtualClock::SleepMode::kMoveTime);
    Fakes fakes(clock);
    fakes.walkTakes = c.walk;
    MainLoop loop(store(), clock,
                  [&](int64_t s, int64_t span, const quarn::HandleSchedule& cb) {
                    return fakes.walk(s, span, cb);
                  },
                  fakes, fakes, 30s, models::LastSync{.ID = kCursorRowId, .LastCheckTime = T},
                  gauge_);
    loop.runCycle();
    EXPECT_EQ(gauge_.Value(), c.gauge);
  }
}

TEST_F(MainLoopTest, CursorThatCanNeitherBeReadNorCreatedIsAnError) {
  ASSERT_TRUE(db().Exec("DROP TABLE last_sync"));
  VirtualClock clock(T, VirtualClock::SleepMode::kMoveTime);
  EXPECT_FALSE(prepareCursor(store(), clock, false));
}

}  // namespace
}  // namespace quarn_ticketd
