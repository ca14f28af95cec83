/*
 * Runs ScheduleEvaluator against a fake platform peer and checks the log records and request
 * counts.
 */
#include "tessard/ota/controller/schedule_evaluator.h"

#include <gtest/gtest.h>

#include "tessard/quarn/iot_client_fixture_for_test.h"
#include "tests/support/wait.h"

namespace tessard::ota {
namespace {

using namespace std::chrono_literals;
using quarn::testing::IotRoute;

using OtaScheduleEvaluator = quarn::testing::TessardIotClient;

TEST_F(OtaScheduleEvaluator, TheFirstEvaluationComesAtOnce) {
  peer_.AnswerResult(IotRoute::kOtaEvaluate, 3);
  // A one-hour period leaves room only for the immediate first evaluation, so exactly one request
  // is expected by Stop.
  ScheduleEvaluator evaluator(client(), 1h);
  evaluator.Start();
  EXPECT_TRUE(test_support::WaitUntil(
      [&] { return !log_.WithMessage("Evaluated 3 OTA schedule(s)").empty(); }));
  evaluator.Stop();
  EXPECT_EQ(peer_.RequestsOf(IotRoute::kOtaEvaluate).size(), 1u);
}

TEST_F(OtaScheduleEvaluator, AFailureIsLoggedAndTheLoopGoesOn) {
  peer_.Answer(IotRoute::kOtaEvaluate, quarn::testing::PeerResponse{.status = 500});
  // A short period lets failures repeat quickly while the peer keeps answering 500.
  ScheduleEvaluator evaluator(client(), 100ms);
  evaluator.Start();
  auto failures = [&] {
    std::size_t n = 0;
    for (const auto& r : log_.Records()) {
      n += r.value("message", "").starts_with("Failed to evaluate schedules. [") ? 1 : 0;
    }
    return n;
  };
  EXPECT_TRUE(test_support::WaitUntil([&] { return failures() >= 2; }));
  // Changing the answer partway through shows the loop carries on after failures.
  peer_.AnswerResult(IotRoute::kOtaEvaluate, 0);
  EXPECT_TRUE(test_support::WaitUntil(
      [&] { return !log_.WithMessage("Evaluated 0 OTA schedule(s)").empty(); }));
  for (const auto& r : log_.Records()) {
    // Every failure must be logged at error level.
    if (r.value("message", "").starts_with("Failed")) {
      EXPECT_EQ(r.value("level", ""), "error");
    }
  }
}

}  // namespace
}  // namespace tessard::ota
