/*
 * Picks one of three roads from the mode text, sizes the database connections a road may use, and
 * runs the mqtt and worker roads. The mqtt road builds its intake service and MQTT server and
 * connects. It starts the clean-up cron only when the job was scheduled, then starts the forwarder
 * workers and blocks in the poll on the calling thread. The worker road builds one definition
 * service and one shared service set that every job handler borrows by reference. It then
 * registers the message and OTA jobs and hands control to the manager's run loop.
 */
#include "tessard/roads.h"

#include <algorithm>
#include <stdlib.h>

#include <cstdlib>

#include "base/cron.h"
#include "base/log.h"
#include "tessard/forwarder.h"
#include "tessard/receiver/mqtt_server.h"
#include "tessard/receiver/worker_service.h"
#include "tessard/worker/common/push_job.h"
#include "tessard/quarn/definition_service.h"
#include "tessard/worker/ota_jobs.h"

namespace tessard {
namespace {

// Jobs of the worker road at once.
constexpr int kWorkerJobs = 10;

}  // namespace

// The comparisons are exact, so "MQTT", "worker" or an empty mode all fall through to the worker
// road.
Road chooseRoad(std::string_view mode) {
  if (mode == "mqtt") return Road::kMqtt;
  if (mode == "ota") return Road::kOta;
  return Road::kWorker;
}

int databaseConnections(Road road, const config::Config& config) {
  switch (road) {
    case Road::kMqtt: {
      // A configured count below 1 (zero or negative) falls back to the receiver's default; with
      // Workers=3 the road asks for 3 + kForwarderWorkers + 2 connections.
      const int intake = config.Mqtt.Workers < 1 ? receiver::kDefaultWorkers : config.Mqtt.Workers;
      return intake + kForwarderWorkers + 2;  // the poller and the clean-up
    }
    case Road::kOta:
    case Road::kWorker:
      break;
  }
  // The ota road shares the worker road's count of kWorkerJobs, as does any value outside the
  // enum.
  return kWorkerJobs;
}

void runMqttRoad(const RoadServices& services) {
  const config::Config& config = services.config;
  // Everything below lives as long as the process: the poller never returns.
  receiver::WorkerService intake(services.store, base::SystemClock());
  // The handler captures `intake` by reference, which stays valid only because this function never
  // returns.
  const auto server = receiver::NewMqttServer(
      [&intake](int worker, receiver::MqttJobs& jobs) { intake.Work(worker, jobs); },
      receiver::MqttOptionsOf(config.Mqtt));
  server->Connect();

  base::CronScheduler cron(base::Zone::Local());
  // The cron is started only when the clean-up job was scheduled; otherwise the road runs without
  // a clean-up.
  if (scheduleCleanUp(cron, config.App.CronDeleteMessages,
                      deleteHandledMessagesJob(services.store, config.App.KeepMessageDuration))) {
    cron.Start();
  }

  Forwarder forwarder(services.quarnService, services.store, config.App.MessageSleepDuration);
  forwarder.StartWorkers();
  forwarder.Poll();  // returns only after Close, which nothing here calls
  // A poll that does return ends the process here rather than returning from a [[noreturn]]
  // function.
  std::abort();
}

void dropHome() { ::unsetenv("HOME"); }

void registerMessageJobs(faktory::Manager& manager, const MessageJobs& jobs) {
  // Each job name is copied into a std::string key; each handler forwards the context and
  // arguments to its worker and returns that worker's result unchanged.
  manager.registerHandler(std::string(worker::kParseJob),
                          [&jobs](faktory::JobContext& ctx, const nlohmann::json& args) {
                            return jobs.parser.Consume(ctx, args);
                          });
  manager.registerHandler(std::string(worker::kDecryptJob),
                          [&jobs](faktory::JobContext& ctx, const nlohmann::json& args) {
                            return jobs.decryptor.Consume(ctx, args);
                          });
  manager.registerHandler(std::string(worker::kVersionJob),
                          [&jobs](faktory::JobContext& ctx, const nlohmann::json& args) {
                            return jobs.version.Consume(ctx, args);
                          });
}

int runWorkerRoad(const RoadServices& services) {
  // `definitions`, `shared` and `jobs` are locals that the registered handlers point into; they
  // live until manager.run() returns and the road ends.
  const definition::QuarnDefinitionService definitions(services.quarnService);
  const worker::FaktoryWorkerService shared{.quarnService = services.quarnService,
                                            .definitionService = &definitions,
                                            .messageService = services.store};
  const MessageJobs jobs(shared);
  // The concurrency here is the same kWorkerJobs that databaseConnections reports for this road,
  // so the two must change together.
  faktory::Manager manager({.concurrency = kWorkerJobs, .queues = {"critical", "default", "bulk"}});
  registerMessageJobs(manager, jobs);
  worker::registerOtaJobs(manager, shared, receiver::MqttOptionsOf(services.config.Mqtt));
  return manager.run();
}

}  // namespace tessard
