#pragma once

// The platform's rows that vellord reads, by their column names. Optional fields are absent
// when the column is NULL; all integers are signed 64-bit. Plain values.

#include <cstdint>
#include <optional>
#include <string>

namespace vellord::repo {

struct QuarnAsset {
  int64_t Id = 0;      // asset_id
  std::string Name{};  // asset_name
};

struct QuarnDevice {
  int64_t Id = 0;                     // device_id
  std::optional<int64_t> AssetId{};   // asset_id
  std::optional<std::string> LockId{};  // access_point_id: the lock the device watches
};

// One rule that starts at a source asset.
struct QuarnAssetTrigger {
  int64_t Id = 0;       // source_id
  int64_t AssetId = 0;  // source_asset_id
  int64_t Number = 0;   // node_number
  std::string Type{};   // node_type
  int64_t RuleId = 0;   // asset_rule_id: 1 TX, 2 RX
};

// One target of a trigger.
struct QuarnAssetTarget {
  int64_t Id = 0;        // target_id
  int64_t AssetId = 0;   // target_asset_id
  int64_t Number = 0;    // node_number
  std::string Type{};    // node_type
  int64_t SourceId = 0;  // source_id: the trigger
};

// One alarm-logic script of a device type.
struct DeviceAlarmLogic {
  int64_t Id = 0;                        // dal_id
  std::string Name{};                    // dal_name
  int64_t Type = 0;                      // dal_device_type: not selected, so 0 when read
  std::optional<int64_t> Revision{};     // dal_revision
  std::optional<std::string> Script{};   // dal_script
};

// One sensor node with the names of its severities.
struct Node {
  int64_t Id = 0;                             // node_id
  int64_t Number = 0;                         // node_sensor_number
  std::string Type{};                         // node_sensor_type
  std::string Label{};                        // node_label
  std::optional<bool> AlarmStatus{};          // node_alarm_status, a bit
  std::optional<int64_t> SeverityId{};        // node_alarm_severity_id
  std::optional<std::string> Severity{};      // node_alarm_severity
  std::optional<bool> NextAlarmStatus{};      // node_next_alarm_status, a bit
  std::optional<int64_t> NextSeverityId{};    // node_next_alarm_severity_id
  std::optional<std::string> NextSeverity{};  // node_next_alarm_severity
};

}  // namespace vellord::repo
