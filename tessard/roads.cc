#include "tessard/roads.h"

#include <algorithm>

#include "base/log.h"

namespace tessard {
namespace {

// The intake runs 4 workers when fewer than one is configured.
constexpr int kDefaultIntakeWorkers = 4;
constexpr int kForwarderWorkers = 4;
constexpr int kWorkerJobs = 10;

[[noreturn]] void notBuilt(std::string_view mode) {
  base::log::Logger().Fatal("mode {} is not built yet", mode);
}

}  // namespace

Road chooseRoad(std::string_view mode) {
  if (mode == "mqtt") return Road::kMqtt;
  if (mode == "ota") return Road::kOta;
  return Road::kWorker;
}

int databaseConnections(Road road, const config::Config& config) {
  switch (road) {
    case Road::kMqtt: {
      const int intake = config.Mqtt.Workers < 1 ? kDefaultIntakeWorkers : config.Mqtt.Workers;
      return intake + kForwarderWorkers + 2;  // the poller and the clean-up
    }
    case Road::kOta:
    case Road::kWorker:
      break;
  }
  return kWorkerJobs;
}

void runMqttRoad(const RoadServices&) { notBuilt("mqtt"); }
void runWorkerRoad(const RoadServices&) { notBuilt("worker"); }
void runOtaRoad(const RoadServices&) { notBuilt("ota"); }

}  // namespace tessard
