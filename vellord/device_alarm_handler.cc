/*
 * Handles one device-alarm delivery: the body is read as a workflow, a script is picked by
 * getDeviceScript or else the default file, and handle runs it in a fresh engine. Each early exit
 * hands the delivery back and returns a failure. After a run, the delivery is acked on success and
 * handed back otherwise, but the function returns Ok in both cases.
 */
#include "vellord/device_alarm_handler.h"

#include <fmt/format.h>

#include <utility>

#include "base/log.h"
#include "base/read_file.h"
#include "vellord/config/config.h"
#include "vellord/repo/repository.h"
#include "vellord/script/engine.h"

namespace vellord {

base::Status handle_device_alarm(const HandlerContext& ctx, mq::IAmqpChannel& channel,
                                 const mq::Delivery& delivery) {
  auto workflow = quarn::ReadWorkflow(delivery.body);
  if (!workflow) {
    base::log::Logger().Error("Could not read message. [{}]", workflow.error());
    channel.HandBack(delivery);
    return base::Fail("could not parse message", workflow.error());
  }
  // The outer result carries a look-up error. The inner optional is empty when no stored script or
  // type file applies, which sends control to the default file below.
  auto stored = getDeviceScript(*workflow);
  if (!stored) {
    channel.HandBack(delivery);
    return base::Fail("failed fetch script", stored.error());
  }
  std::string script;
  if (*stored) {
    script = std::move(**stored);
  } else {
    auto fallback = readScript("dal-default.script");
    if (!fallback) {
      base::log::Logger().Error("Error reading default script");
      channel.HandBack(delivery);
      return base::Fail(fallback.error());
    }
    script = std::move(*fallback);
  }
  // handle logs its own error; here only its truth value decides between ack and hand-back.
  if (handle(script, ctx.forwardService, ctx.alarmService, *workflow)) {
    // What the acknowledgement gives is not looked at: a closed channel brings the message
    // back, and the script runs again.
    (void)channel.Ack(delivery.deliveryTag);
  } else {
    channel.HandBack(delivery);
  }
  return base::Ok();
}

mq::MessageHandler DeviceAlarmHandler(const HandlerContext& ctx) {
  return [&ctx](mq::IAmqpChannel& channel, const mq::Delivery& delivery) {
    return handle_device_alarm(ctx, channel, delivery);
  };
}

base::Result<std::optional<std::string>> getDeviceScript(const quarn::Workflow& workflow) {
  const quarn::WorkflowDevice& device = workflow.Device;
  // A count of zero or less skips both the row fetch and the type file. For example, a type with
  // no rows runs the default even if its dal-<type>.script exists.
  auto count = repo::CountDeviceScript(device.Type);
  if (!count) return base::Fail(count.error());
  if (*count <= 0) return std::nullopt;
  auto stored = repo::GetDeviceScript(device);
  if (!stored) return base::Fail(stored.error());
  // If rows exist but none is chosen, "dal-<type>.script" is tried. A failed read of it is only a
  // warning, so the caller falls back to the default.
  if (*stored) return stored;
  auto file = readScript(fmt::format("dal-{}.script", device.Type));
  if (!file) {
    base::log::Logger().Warn("Could not read default script for device type [{}]", device.Type);
    return std::nullopt;
  }
  return std::optional<std::string>(std::move(*file));
}

base::Result<std::string> readScript(std::string_view fileName) {
  std::string dir = config::GetEnvironment("DEFAULT_SCRIPT_DIR", "");
  // An unset setting and an empty one both fall back here. No trailing slash is trimmed, so "dir/"
  // gives "dir//name".
  if (dir.empty()) dir = config::kDefaultScriptDir;
  const std::string path = fmt::format("{}/{}", dir, fileName);
  base::log::Module("dal").Debug("Read script from [{}]", path);
  auto text = base::ReadFile(path);
  if (!text) {
    base::log::Logger().Warn("Could not read default script for device type [{}]", fileName);
    return base::Fail("could not read script", text.error());
  }
  return text;
}

base::Status handle(std::string_view script, quarn::INotificationService* fwd,
                    quarn::IAlarmService* alarm, const quarn::Workflow& workflow) {
  script::TengoScriptingEngine engine(fwd, alarm);
  if (auto ran = engine.Execute(script, workflow); !ran) {
    base::log::Logger().Error("Could not execute script. [{}]", ran.error());
    return base::Fail("device alarm script failed", ran.error());
  }
  return base::Ok();
}

}  // namespace vellord
