#pragma once

// The three modes a tessard process runs for its whole life, and how the flag -mode picks
// one: exactly "mqtt" (case counts) the mqtt road, exactly "ota" the ota road, any other text
// ("worker", "MQTT", "") the worker road. A road never returns.

#include <string_view>

#include "base/db/database.h"
#include "faktory/manager.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "tessard/config/config.h"
#include "tessard/db/message_storage.h"
#include "tessard/logging.h"
#include "tessard/quarn/quarn_service.h"
#include "tessard/worker/common/faktory_worker_service.h"
#include "tessard/worker/decryptor/decryptor_worker.h"
#include "tessard/worker/parser/parser_worker.h"
#include "tessard/worker/version/version_worker.h"

namespace tessard {

enum class Road { kMqtt, kOta, kWorker };

[[nodiscard]] Road chooseRoad(std::string_view mode);

// What every road runs on, built by the start-up and kept for the life of the process.
struct RoadServices {
  const config::Config& config;
  const LogChoice& logging;       // the ota road's request log follows its format
  plexo::HttpServicePool& pool;   // the platform
  const quarn::IQuarnService& quarnService;  // over `pool`
  db::IMessageStorage& store;
};

// The database connections a road may use at once: one for each of its tasks that runs
// statements (mqtt: the intake workers, the four forwarder workers, the poller and the
// clean-up; worker: its ten jobs).
[[nodiscard]] int databaseConnections(Road road, const config::Config& config);

// The intake (its workers, then the MQTT connection), the nightly clean-up, the four
// forwarder workers, and the poller on the calling thread. No signal handling of its own: a
// lost MQTT connection ends the process (status 1).
[[noreturn]] void runMqttRoad(const RoadServices& services);
// The job-server worker: ten jobs at a time from "critical", "default" and "bulk" in strict
// priority, each job type by its handler. The only road that handles signals: SIGINT or
// SIGTERM ends it once the jobs in hand are reported; its exit status is returned.
// HOME must be gone from the environment by then (see dropHome).
[[nodiscard]] int runWorkerRoad(const RoadServices& services);

// The handlers of the three message jobs, over one set of services; they must outlive the
// manager they are registered with.
struct MessageJobs {
  explicit MessageJobs(const worker::FaktoryWorkerService& shared)
      : parser{shared}, decryptor{shared}, version{shared} {}
  worker::ParserWorker parser;
  worker::DecryptorWorker decryptor;
  worker::VersionWorker version;
};
// The worker road's table of the message jobs: "ParseNBIoTMessage", "DecryptNBIoTMessage"
// and "ParseNBIoTVersion".
void registerMessageJobs(faktory::Manager& manager, const MessageJobs& jobs);

// Removes HOME from the process environment, before any thread starts: the parse job's jq
// reads $HOME/.jq on every compile, and a stray file there would change every definition.
void dropHome();
// The device OTA API on APP_LISTEN (ota_road.h), for ever; a failed listen is fatal:
// "Failed to listen on <address>. [<cause>]".
[[noreturn]] void runOtaRoad(const RoadServices& services);

}  // namespace tessard
