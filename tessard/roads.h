#pragma once

// The three modes a tessard process runs for its whole life, and how the flag -mode picks
// one: exactly "mqtt" (case counts) the mqtt road, exactly "ota" the ota road, any other text
// ("worker", "MQTT", "") the worker road. A road never returns.

#include <string_view>

#include "base/db/database.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "tessard/config/config.h"
#include "tessard/db/message_storage.h"
#include "tessard/logging.h"
#include "tessard/quarn/quarn_service.h"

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
[[noreturn]] void runWorkerRoad(const RoadServices& services);
[[noreturn]] void runOtaRoad(const RoadServices& services);

}  // namespace tessard
