/*
 * Registers the five OTA job handlers on a worker manager. Each handler wraps a worker value that
 * owns copies of the services and, for the two MQTT workers, the broker options.
 */
#include "tessard/worker/ota_jobs.h"

#include <string>

#include "tessard/worker/lrt_clear.h"
#include "tessard/worker/lrt_update.h"
#include "tessard/worker/mqtt.h"

namespace tessard::worker {
namespace {

template <class Worker>
void add(faktory::Manager& manager, std::string_view type, Worker worker) {
  manager.registerHandler(
      std::string(type),
      [worker = std::move(worker)](faktory::JobContext& ctx, const nlohmann::json& args) {
        return worker.Consume(ctx, args);
      });
}

}  // namespace

void registerOtaJobs(faktory::Manager& manager, const FaktoryWorkerService& services,
                     const receiver::MqttServerOptions& mqttOptions) {
  const MqttPublishWorker publisher{services, mqttOptions};
  add(manager, kOtaScheduleUpdateJob, OtaScheduleWorker{publisher});
  add(manager, kOtaScheduleClearJob, OtaScheduleNullWorker{publisher});
  add(manager, kClearOtaSchedulesJob, ScheduleLinkClearWorker{services});
  add(manager, kUpdateOtaSchedulesJob, ScheduleLinkUpdateWorker{services});
  add(manager, kClearFirmwareSchedulesJob, FirmwareScheduleClearWorker{services});
}

}  // namespace tessard::worker
