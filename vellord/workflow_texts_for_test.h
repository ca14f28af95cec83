#pragma once

// Workflow JSON for the handlers' tests, written as WriteWorkflow writes it (members in their
// order, compact), so a test compares what a handler posts with a text byte for byte.
//
//   const std::string door = NodeText(11, 1, "door", R"("nextAlarmState":true,)",
//                                     Alarms{AlarmText()});
//   const std::string body = WorkflowText({door});   // device kDeviceId, no suppression

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace vellord::testing {

inline constexpr int64_t kDeviceId = 70;
inline constexpr std::string_view kTriggeredOn = "2024-05-01T10:00:00+02:00";

using Alarms = std::vector<std::string>;

inline std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

// One alarm; `messageId` present: marked by a rule.
inline std::string AlarmText(std::optional<int64_t> messageId = std::nullopt) {
  const std::string mark =
      messageId ? fmt::format(R"(,"messageId":{},"messageType":"SYSTEM")", *messageId) : "";
  return fmt::format(
      R"({{"state":"OPEN","severity":"MAJOR","time":"2024-05-01T09:59:00Z","category":"door"{}}})",
      mark);
}

// A node; `states` holds the members between "alarmState" and "number" (alarmSeverity,
// nextAlarmState, nextAlarmSeverity) each with its comma, `alarms` none means "alarms":null.
inline std::string NodeText(int64_t id, int64_t number, std::string_view type,
                            std::string_view states,
                            std::optional<Alarms> alarms,
                            std::string_view defaultAlarms = "null") {
  const std::string list = alarms ? "[" + Joined(*alarms) + "]" : "null";
  return fmt::format(
      R"({{"id":{},"label":"node {}","alarmState":false,{}"number":{},"type":"{}",)"
      R"("defaultAlarms":{},"alarms":{}}})",
      id, id, states, number, type, defaultAlarms, list);
}

// The members of a cleared node between "alarmState" and "number".
inline constexpr std::string_view kClearedStates = R"("nextAlarmState":false,)";

// A workflow of device kDeviceId with `nodes`; `suppression` is the member's value, if any.
inline std::string WorkflowText(const std::vector<std::string>& nodes,
                                std::optional<std::string> suppression = std::nullopt,
                                int64_t deviceId = kDeviceId) {
  const std::string mark = suppression ? R"(,"suppression":)" + *suppression : "";
  return fmt::format(
      R"({{"triggeredOn":"{}","device":{{"id":{},"label":"Gate","type":3}},"nodes":[{}]{}}})",
      kTriggeredOn, deviceId, Joined(nodes), mark);
}

inline std::string SuppressionText(int64_t row) {
  return fmt::format(R"({{"id":{},"suppressed":true}})", row);
}

}  // namespace vellord::testing
