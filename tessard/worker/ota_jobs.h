#pragma once

// The five OTA job types of mode "worker", beside the message jobs:
//   OtaScheduleUpdate, OtaScheduleClear (mqtt.h), LRClearOtaSchedules,
//   LRClearOtaSchedulesForFirmware (lrt_clear.h), LRUpdateOtaSchedules (lrt_update.h).
//
// The services and the options are copied into the handlers, which keep no state between
// jobs; the services' references must outlive the manager's run.

#include <string_view>

#include "faktory/manager.h"
#include "tessard/receiver/mqtt_server.h"
#include "tessard/worker/common/faktory_worker_service.h"

namespace tessard::worker {

inline constexpr std::string_view kClearOtaSchedulesJob = "LRClearOtaSchedules";
inline constexpr std::string_view kUpdateOtaSchedulesJob = "LRUpdateOtaSchedules";
inline constexpr std::string_view kClearFirmwareSchedulesJob = "LRClearOtaSchedulesForFirmware";

void registerOtaJobs(faktory::Manager& manager, const FaktoryWorkerService& services,
                     const receiver::MqttServerOptions& mqttOptions);

}  // namespace tessard::worker
