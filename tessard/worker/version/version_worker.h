#pragma once

// VersionWorker: the job "ParseNBIoTVersion". It moves the row to state 6, reads the payload
// strictly as a version report (a JSON object or null; "version" and "bootloaderVersion"
// texts, "mdmVersion" a text or null; keys matched exactly, else without regard to case),
// sends it to the platform and completes the row (state 0): a version report is never
// forwarded.
//
// Error texts are the job server's FAIL messages:
//   "job not found"                              no live row (a second run after completion)
//                                                or a failed look-up: the job runs again
//   "failed unmarshal version message"           the payload is not a report
//   "failed update device version: <cause>"      the platform refused it; the row stays at 6
//
// Thread-safety: one record serves every job thread at once; it keeps no state.

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "faktory/job_context.h"
#include "tessard/worker/common/faktory_worker_service.h"

namespace tessard::worker {

inline const base::Error ErrorUnmarshalVersion("failed unmarshal version message");

struct VersionWorker {
  FaktoryWorkerService services;

  [[nodiscard]] base::Status Consume(faktory::JobContext& ctx, const nlohmann::json& args) const;
};

}  // namespace tessard::worker
