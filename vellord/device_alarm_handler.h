#pragma once

// The handler of "quarn/device-alarm-logic" ("alarm.logic.dal"): the alarm-logic script of the
// workflow's device type and revision, from the platform's table of scripts, else from
// "dal-<type>.script", else from "dal-default.script" in the template directory, runs in a new
// TengoScriptingEngine. What the script posts or publishes is the outcome; the handler posts
// nothing itself.
//
// Acknowledgement: the message is acknowledged, alone, only when the script ran to its end
// without error. Every failure (a body that does not read, a failed script look-up, no
// default file, a script that fails) hands it back (IAmqpChannel::HandBack), to come again
// after its pause. Posts a failed run made stay made.
//
// File names are built from fixed texts and the device type alone, so nothing from a message
// reaches a path. The template directory is the setting DEFAULT_SCRIPT_DIR, read at each use
// from the configuration loaded at start ("/etc/quarn/vellord/templates" when it is empty).
//
// Runs on its queue's worker, one message at a time; the script runs on that thread too.
// Nothing survives from one message to the next.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vellord/handler_context.h"
#include "vellord/mq/delivery.h"
#include "vellord/quarn/alarm_service.h"
#include "vellord/quarn/notification_service.h"
#include "vellord/quarn/workflow.h"

namespace vellord {

[[nodiscard]] base::Status handle_device_alarm(const HandlerContext& ctx, mq::IAmqpChannel& channel,
                                               const mq::Delivery& delivery);

// handle_device_alarm over `ctx`, for the connection's consumer; ctx must outlive it.
[[nodiscard]] mq::MessageHandler DeviceAlarmHandler(const HandlerContext& ctx);

// The stored script chosen for the workflow's device, or none: a type without stored scripts
// has none at once; otherwise the repository's choice, else the text of "dal-<type>.script"
// (empty included), else none.
[[nodiscard]] base::Result<std::optional<std::string>> getDeviceScript(
    const quarn::Workflow& workflow);

// The text of `fileName` in the template directory.
[[nodiscard]] base::Result<std::string> readScript(std::string_view fileName);

// Runs `script` over `workflow` in a new engine with the two services (either may be null).
[[nodiscard]] base::Status handle(std::string_view script, quarn::INotificationService* fwd,
                                  quarn::IAlarmService* alarm, const quarn::Workflow& workflow);

}  // namespace vellord
