#pragma once

// LRUpdateOtaSchedules [kind, scheduleId, userId] (ScheduleLinkUpdateWorker): every page of
// the schedule's pending links, an empty one included, goes back to the platform with
// UpdateOtaScheduleLinks, then the schedule task is completed. The kind is checked, not used.
// A failed page fetch fails the job before completion; nothing else changes the outcome.
// One record serves every job thread; no state.

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "faktory/job_context.h"
#include "tessard/worker/common/faktory_worker_service.h"

namespace tessard::worker {

struct ScheduleLinkUpdateWorker {
  FaktoryWorkerService services;

  [[nodiscard]] base::Status Consume(faktory::JobContext& ctx, const nlohmann::json& args) const;
};

}  // namespace tessard::worker
