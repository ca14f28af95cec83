#pragma once

// The announcement jobs: a retained MQTT message on a device's downlink topic
// "iot/down/<euid>/ota", which the device receives whenever it subscribes.
//
//   OtaScheduleUpdate [<DeviceOtaUpdate as JSON text>]   OtaScheduleWorker
//     publishes {"path":"/nb-iot/device/v1/ota/<deviceId>/<referenceId>","version":..,"start":..}
//   OtaScheduleClear [<euid>]                             OtaScheduleNullWorker
//     publishes an empty payload, which removes the announcement at the broker
//
// Each job connects a client of its own (common::OneShotMqttClient), waits up to
// connectTimeout, publishes at QoS 1 with the retain flag, waits up to sendTimeout and
// disconnects; no client outlives its job. A connect or publish that ends with an error fails
// the job with the client's text; a wait that runs out does not (a publish after a connect
// that did not finish fails at once, and that is the job's error). A euid that is no topic
// level (empty, "/", "+", "#" or NUL) fails the job before any MQTT call:
// "invalid euid for topic [<euid>]".
//
// One record serves every job thread; each job has its own client.

#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "faktory/job_context.h"
#include "tessard/receiver/mqtt_server.h"
#include "tessard/worker/common/faktory_worker_service.h"

namespace tessard::worker {

inline constexpr std::string_view kOtaScheduleUpdateJob = "OtaScheduleUpdate";
inline constexpr std::string_view kOtaScheduleClearJob = "OtaScheduleClear";

inline constexpr std::chrono::milliseconds kAnnouncementWait = std::chrono::seconds(5);

struct MqttPublishWorker {
  FaktoryWorkerService services;
  receiver::MqttServerOptions options;  // Broker, Port, Username and Password are used
};

struct OtaScheduleWorker {
  MqttPublishWorker publisher;
  std::chrono::milliseconds connectTimeout = kAnnouncementWait;
  std::chrono::milliseconds sendTimeout = kAnnouncementWait;

  [[nodiscard]] base::Status Consume(faktory::JobContext& ctx, const nlohmann::json& args) const;
};

struct OtaScheduleNullWorker {
  MqttPublishWorker publisher;
  std::chrono::milliseconds connectTimeout = kAnnouncementWait;
  std::chrono::milliseconds sendTimeout = kAnnouncementWait;

  [[nodiscard]] base::Status Consume(faktory::JobContext& ctx, const nlohmann::json& args) const;
};

}  // namespace tessard::worker
