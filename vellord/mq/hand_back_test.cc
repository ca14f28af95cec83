/*
 * Checks PauseFor's doubling and cap, that HandBacks counts pauses per queue and body, and that a
 * callback fires when its own pause ends while a longer one still waits and is dropped by the
 * destructor.
 */
#include "vellord/mq/hand_back.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/wait.h"

namespace vellord::mq {
namespace {

using namespace std::chrono_literals;

TEST(HandBackPauses, StartAtOneSecondAndDoubleUpToThirty) {
  const HandBackPauses pauses;
  const struct {
    int nth;
    std::chrono::milliseconds pause;
  } cases[] = {{1, 1s}, {2, 2s}, {3, 4s}, {4, 8s}, {5, 16s}, {6, 30s}, {7, 30s}, {64, 30s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nth);
    EXPECT_EQ(PauseFor(pauses, c.nth), c.pause);
  }
}

TEST(HandBacks, EachMessageEarnsItsOwnPause) {
  // Hour-long pauses keep every callback from firing during the test; only the returned pauses are
  // checked.
  HandBacks handBacks(HandBackPauses{.first = 1h, .most = 8h});
  auto pause = [&](const std::string& queue, const std::string& body) {
    return handBacks.Schedule(queue, body, [] {});
  };
  EXPECT_EQ(pause("q", "bad"), 1h);
  EXPECT_EQ(pause("q", "bad"), 2h);
  EXPECT_EQ(pause("q", "other"), 1h);  // another message
  EXPECT_EQ(pause("r", "bad"), 1h);    // the same body on another queue
  EXPECT_EQ(pause("q", "bad"), 4h);
  EXPECT_EQ(pause("q", "bad"), 8h);
  // The fifth hand-back would be 16h, so it is cut to `most`.
  EXPECT_EQ(pause("q", "bad"), 8h);
  // The destructor ends the timer with these still waiting.
}

TEST(HandBacks, ANackRunsOnceItsPauseIsOverWhileLongerOnesWait) {
  std::atomic<int> quick{0}, slow{0};
  {
    HandBacks handBacks(HandBackPauses{.first = 1h, .most = 1h});
    // A separate instance with 1ms pauses: the three quick hand-backs share one key, yet none
    // waits more than 1ms.
    HandBacks quickOnes(HandBackPauses{.first = 1ms, .most = 1ms});
    handBacks.Schedule("q", "slow", [&] { ++slow; });
    for (int i = 0; i < 3; ++i) quickOnes.Schedule("q", "quick", [&] { ++quick; });
    ASSERT_TRUE(test_support::WaitUntil([&] { return quick == 3; }));
  }
  // The slow callback, an hour off, was dropped unrun when handBacks was destroyed.
  EXPECT_EQ(slow.load(), 0);
}

}  // namespace
}  // namespace vellord::mq
