/*
 * Runs schedule evaluation on its own thread. It evaluates once at once, then once after each wait
 * of period_ on stop_, and leaves the loop when the wait reports a stop. Stop signals that stop
 * and joins the thread.
 */
#include "tessard/ota/controller/schedule_evaluator.h"

#include "base/log.h"

namespace tessard::ota {

void ScheduleEvaluator::Start() {
  thread_ = std::thread([this] { evaluateOtaSchedulesLoop(); });
}

void ScheduleEvaluator::Stop() {
  stop_.Stop();
  if (thread_.joinable()) thread_.join();
}

void ScheduleEvaluator::evaluateOtaSchedulesLoop() {
  const auto log = base::log::Logger();
  do {
    auto count = quarnService_.EvaluateOtaSchedules();
    if (!count) {
      log.Error("Failed to evaluate schedules. [{}]", count.error());
    } else {
      log.Info("Evaluated {} OTA schedule(s)", *count);
    }
  } while (stop_.Wait(period_));
}

}  // namespace tessard::ota
