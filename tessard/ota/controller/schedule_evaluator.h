#pragma once

// ScheduleEvaluator: the task of mode "ota" that asks the platform to evaluate its OTA
// schedules, at once and then every `period` (60 s in production), for the life of the
// process: "Evaluated <n> OTA schedule(s)" or "Failed to evaluate schedules. [<error>]", and
// the loop goes on either way.
//
// The client must outlive the evaluator. Stop (tests only; production never stops it) and
// the destructor end the loop within one platform call and join its thread.

#include <chrono>
#include <thread>

#include "base/stop_wait.h"
#include "tessard/quarn/quarn_service.h"

namespace tessard::ota {

inline constexpr std::chrono::milliseconds kEvaluatePeriod = std::chrono::seconds(60);

class ScheduleEvaluator {
 public:
  explicit ScheduleEvaluator(const quarn::IQuarnService& quarnService,
                             std::chrono::milliseconds period = kEvaluatePeriod)
      : quarnService_(quarnService), period_(period) {}
  ScheduleEvaluator(const ScheduleEvaluator&) = delete;
  ScheduleEvaluator& operator=(const ScheduleEvaluator&) = delete;
  ~ScheduleEvaluator() { Stop(); }

  void Start();
  void Stop();

 private:
  void evaluateOtaSchedulesLoop();

  const quarn::IQuarnService& quarnService_;
  const std::chrono::milliseconds period_;
  base::StopWait stop_;
  std::thread thread_;
};

}  // namespace tessard::ota
