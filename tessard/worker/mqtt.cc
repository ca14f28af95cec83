/*
 * Turns each of the two announcement jobs into one retained MQTT publish. The first array element
 * is checked, and for an update it is parsed from JSON text into a device OTA update whose device
 * and reference ids form the firmware path. Both jobs end in announce, which checks the euid as a
 * topic level, opens a one-shot client, publishes and disconnects. Calls share nothing but the
 * workers' read-only options and timeouts.
 */
#include "tessard/worker/mqtt.h"

#include <string>

#include "base/json/read.h"
#include "base/json/write.h"
#include "base/log.h"
#include "tessard/common/mqtt_publish.h"
#include "tessard/dto/ota.h"
#include "tessard/service/ota_service.h"

namespace tessard::worker {
namespace {

// Connect, publish retained at QoS 1, disconnect.
base::Status announce(const receiver::MqttServerOptions& options, std::string_view euid,
                      std::string_view payload, std::chrono::milliseconds connectTimeout,
                      std::chrono::milliseconds sendTimeout) {
  // The check runs before the client exists, so a bad euid makes no network contact.
  if (!common::isTopicLevel(euid))
    return base::Fail(base::Errorf("invalid euid for topic [{}]", euid));
  common::OneShotMqttClient client(options);
  // A connect that did not finish in time goes on as if connected.
  if (auto connected = client.connect(connectTimeout); !connected) {
    return base::Fail(connected.error());
  }
  auto sent = client.publish(common::otaTopic(euid), payload, 1, true, sendTimeout);
  // The client disconnects before the publish result is inspected, so it is closed on success and
  // on failure.
  client.disconnect();
  if (!sent) return base::Fail(sent.error());
  return base::Ok();
}

const nlohmann::json& firstArgument(const nlohmann::json& args) {
  // A null value returned by reference for a non-array or an empty array; it fails the callers'
  // is_string check.
  static const nlohmann::json missing;
  return args.is_array() && !args.empty() ? args[0] : missing;
}

}  // namespace

base::Status OtaScheduleWorker::Consume(faktory::JobContext& ctx,
                                        const nlohmann::json& args) const {
  const auto log = base::log::Logger();
  const nlohmann::json& argument = firstArgument(args);
  if (!argument.is_string()) {
    return base::Fail(ErrorWorkerArgument{"schedule", "dto.DeviceOtaUpdate"}.Error());
  }
  const std::string& text = argument.get_ref<const std::string&>();
  auto update = base::json::Read<dto::DeviceOtaUpdate>(text);
  if (!update) {
    log.Error("Could not unmarshal job from {}", text);
    return base::Fail(update.error());
  }
  log.Debug("Job {} running to schedule device EUID [{}]", ctx.jid(), update->Euid);
  // With DeviceId 3 and ReferenceId 9 the path becomes /nb-iot/device/v1/ota/3/9; the reference id
  // is turned into a string first.
  const service::DeviceFirmwareUpdate announcement{
      .Path = service::firmwarePath(update->DeviceId, std::to_string(update->ReferenceId)),
      .Version = update->Version,
      .Start = update->Start};
  return announce(publisher.options, update->Euid, base::json::Write(announcement), connectTimeout,
                  sendTimeout);
}

base::Status OtaScheduleNullWorker::Consume(faktory::JobContext& ctx,
                                            const nlohmann::json& args) const {
  const nlohmann::json& argument = firstArgument(args);
  if (!argument.is_string()) return base::Fail(ErrorWorkerArgument{"euid", "string"}.Error());
  base::log::Logger().Debug("Job {} running to clear schedule", ctx.jid());
  return announce(publisher.options, argument.get_ref<const std::string&>(), "", connectTimeout,
                  sendTimeout);
}

}  // namespace tessard::worker
