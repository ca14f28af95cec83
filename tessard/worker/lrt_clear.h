#pragma once

// The jobs that clear pending schedule links, then complete the platform's task:
//
//   LRClearOtaSchedules [kind, scheduleId, userId]             ScheduleLinkClearWorker
//     "delete": each page's link ids go to DeleteOtaScheduleLinks;
//     "suspend": one OtaScheduleClear job [euid] per link, pushed to "default" with the
//     client's default retry (25) over the worker's own connection; a link without a device
//     fails the job ("link <id> has no device record"); any other kind reads the pages only.
//   LRClearOtaSchedulesForFirmware [kind, firmwareId, userId]  FirmwareScheduleClearWorker
//     prints "FirmwareScheduleClearWorker running ===...===[<args>]" first; only "delete"
//     deletes.
//
// A failed page fetch fails the job before completion; the results of deletes, pushes and
// the completion never change the outcome. One record serves every job thread; no state.

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "faktory/job_context.h"
#include "tessard/worker/common/faktory_worker_service.h"

namespace tessard::worker {

struct ScheduleLinkClearWorker {
  FaktoryWorkerService services;

  [[nodiscard]] base::Status Consume(faktory::JobContext& ctx, const nlohmann::json& args) const;
};

struct FirmwareScheduleClearWorker {
  FaktoryWorkerService services;

  [[nodiscard]] base::Status Consume(faktory::JobContext& ctx, const nlohmann::json& args) const;
};

}  // namespace tessard::worker
