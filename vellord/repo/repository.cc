/*
 * Reads platform rows into the structs of records.h through the shared storage::db() handle. Each
 * small reader pulls named columns through a RowReader and checks Ok() once at the end, so one bad
 * column fails the whole record. The helpers first and all run a query and apply a reader to one
 * row or to every row. The public functions log a failure and wrap it with a short message; a
 * missing row comes back as an empty optional, not an error.
 */
#include "vellord/repo/repository.h"

#include "base/db/row_reader.h"
#include "base/log.h"
#include "vellord/storage/db_wrapper.h"

namespace vellord::repo {
namespace {

using base::db::Row;
using base::db::RowReader;

base::Result<QuarnAsset> asset(const Row& row) {
  RowReader r(row);
  // RowReader collects the first failure across its calls, so the fields are read in one
  // initializer and checked once afterwards.
  QuarnAsset a{.Id = r.Int("asset_id"), .Name = r.Text("asset_name")};
  if (!r.Ok()) return base::Fail(r.Error());
  return a;
}

base::Result<QuarnAssetTrigger> trigger(const Row& row) {
  RowReader r(row);
  QuarnAssetTrigger t{.Id = r.Int("source_id"),
                      .AssetId = r.Int("source_asset_id"),
                      .Number = r.Int("node_number"),
                      .Type = r.Text("node_type"),
                      .RuleId = r.Int("asset_rule_id")};
  if (!r.Ok()) return base::Fail(r.Error());
  return t;
}

base::Result<QuarnAssetTarget> target(const Row& row) {
  RowReader r(row);
  QuarnAssetTarget t{.Id = r.Int("target_id"),
                     .AssetId = r.Int("target_asset_id"),
                     .Number = r.Int("node_number"),
                     .Type = r.Text("node_type"),
                     .SourceId = r.Int("source_id")};
  if (!r.Ok()) return base::Fail(r.Error());
  return t;
}

base::Result<QuarnDevice> device(const Row& row) {
  RowReader r(row);
  QuarnDevice d{.Id = r.Int("device_id"),
                .AssetId = r.OptInt("asset_id"),
                .LockId = r.OptText("access_point_id")};
  if (!r.Ok()) return base::Fail(r.Error());
  return d;
}

base::Result<DeviceAlarmLogic> alarmLogic(const Row& row) {
  RowReader r(row);
  // dal_device_type is only used in the WHERE clause and is not selected, so the field is set to 0
  // rather than read.
  DeviceAlarmLogic l{.Id = r.Int("dal_id"),
                     .Name = r.Text("dal_name"),
                     .Type = 0,
                     .Revision = r.OptInt("dal_revision"),
                     .Script = r.OptText("dal_script")};
  if (!r.Ok()) return base::Fail(r.Error());
  return l;
}

base::Result<Node> node(const Row& row) {
  RowReader r(row);
  Node n{.Id = r.Int("node_id"),
         .Number = r.Int("node_sensor_number"),
         .Type = r.Text("node_sensor_type"),
         .Label = r.Text("node_label"),
         .AlarmStatus = r.BitBool("node_alarm_status"),
         .SeverityId = r.OptInt("node_alarm_severity_id"),
         .Severity = r.OptText("node_alarm_severity"),
         .NextAlarmStatus = r.BitBool("node_next_alarm_status"),
         .NextSeverityId = r.OptInt("node_next_alarm_severity_id"),
         .NextSeverity = r.OptText("node_next_alarm_severity")};
  if (!r.Ok()) return base::Fail(r.Error());
  return n;
}

// The first row read into a record; nullopt when there is none.
template <class T>
base::Result<std::optional<T>> first(std::string_view sql, const base::db::Params& params,
                                     base::Result<T> (*read)(const Row&)) {
  auto row = storage::db().Get(sql, params);
  if (!row) {
    // No matching row is not an error: the caller gets an empty optional and tells "not found"
    // apart from a failed query.
    if (row.error().Is(base::db::ErrNoRows)) return std::optional<T>();
    return base::Fail(row.error());
  }
  auto record = read(*row);
  if (!record) return base::Fail(record.error());
  return std::optional<T>(std::move(*record));
}

// Every row read into a record.
template <class T>
base::Result<std::vector<T>> all(std::string_view sql, const base::db::Params& params,
                                 base::Result<T> (*read)(const Row&)) {
  auto rows = storage::db().Select(sql, params);
  if (!rows) return base::Fail(rows.error());
  std::vector<T> out;
  // One bad row fails the whole call; no partial list is returned.
  out.reserve(rows->size());
  for (const Row& row : *rows) {
    auto record = read(row);
    if (!record) return base::Fail(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

constexpr std::string_view kFindAsset =
    "SELECT asset_id, asset_name FROM quarn_asset WHERE asset_id = ?";
constexpr std::string_view kFindTriggers =
    "SELECT source_id, source_asset_id, node_number, node_type, asset_rule_id FROM "
    "quarn_asset_trigger WHERE source_asset_id = ?";
constexpr std::string_view kFindTargets =
    "SELECT target_id, target_asset_id, node_number, node_type, source_id FROM "
    "quarn_asset_target WHERE source_id = ?";
constexpr std::string_view kFindDevice =
    "SELECT device_id, asset_id, access_point_id FROM quarn_device WHERE device_id = ?";
constexpr std::string_view kFindDeviceByAsset =
    "SELECT device_id, asset_id, access_point_id FROM quarn_device WHERE asset_id = ?";
// The count is read back through the column name "count(*)", so the select text must stay spelled
// this way.
constexpr std::string_view kCountScripts =
    "SELECT count(*) FROM quarn_device_alarm_logic WHERE dal_device_type = ?";
constexpr std::string_view kDeviceScripts =
    "SELECT dal_id, dal_name, dal_revision, dal_script FROM quarn_device_alarm_logic WHERE "
    "dal_device_type = ?";


}  // namespace

// The two LEFT JOINs keep a node whose severity id is NULL or matches no severity row. In that
// case the severity name columns are NULL and read as nullopt. The AS aliases give the names that
// node() reads.
const std::string_view kFindNode =
    "SELECT node_id, node_sensor_number, node_sensor_type, node_label, node_alarm_status, "
    "node_alarm_severity_id, current_severity.severity_type AS node_alarm_severity, "
    "node_next_alarm_status, node_next_alarm_severity_id, next_severity.severity_type AS "
    "node_next_alarm_severity FROM quarn_node LEFT JOIN quarn_alarm_severity AS "
    "current_severity ON node_alarm_severity_id = current_severity.severity_id LEFT JOIN "
    "quarn_alarm_severity AS next_severity ON node_next_alarm_severity_id = "
    "next_severity.severity_id WHERE node_device_id = ? AND node_sensor_type = ? AND "
    "node_sensor_number = ?";

// A missing asset is an empty optional. Only a query or read failure is logged and returned as an
// error.
base::Result<std::optional<QuarnAsset>> FindAsset(int64_t assetId) {
  auto found = first(kFindAsset, {assetId}, asset);
  if (!found) {
    base::log::Default().Error("Failed to retrieve asset for {} {}", assetId, found.error());
    return base::Fail("failed retrieve asset", found.error());
  }
  return found;
}

base::Result<std::vector<QuarnAssetTrigger>> FindTriggersForAsset(int64_t assetId) {
  auto found = all(kFindTriggers, {assetId}, trigger);
  if (!found) {
    base::log::Default().Error("Failed to retrieve asset triggers for {} {}", assetId, found.error());
    return base::Fail("failed retrieve triggers", found.error());
  }
  return found;
}

base::Result<std::vector<QuarnAssetTarget>> FindTriggerTargets(int64_t triggerId) {
  auto found = all(kFindTargets, {triggerId}, target);
  if (!found) {
    base::log::Default().Error("Failed to retrieve asset targets for {} {}", triggerId, found.error());
    return base::Fail("failed retrieve targets", found.error());
  }
  return found;
}

base::Result<std::optional<QuarnDevice>> FindDevice(int64_t deviceId) {
  auto found = first(kFindDevice, {deviceId}, device);
  if (!found) {
    base::log::Default().Error("Failed to retrieve device for {} {}", deviceId, found.error());
    return base::Fail("failed retrieve device", found.error());
  }
  return found;
}

base::Result<std::optional<QuarnDevice>> FindDeviceByAsset(int64_t assetId) {
  auto found = first(kFindDeviceByAsset, {assetId}, device);
  if (!found) {
    base::log::Default().Error("Failed to retrieve device by asset {} {}", assetId, found.error());
    return base::Fail("failed retrieve device-asset", found.error());
  }
  return found;
}

base::Result<int64_t> CountDeviceScript(int64_t deviceType) {
  auto row = storage::db().Get(kCountScripts, {deviceType});
  if (!row) {
    // A missing row reads as a count of 0.
    if (row.error().Is(base::db::ErrNoRows)) return int64_t{0};
    return base::Fail("failed count device scripts", row.error());
  }
  auto count = row->Int("count(*)");
  if (!count) return base::Fail("failed count device scripts", count.error());
  return *count;
}

// Looks for a script matching the device's revision. With d.Revision 3 and rows of revisions 2,
// NULL and 3, row 2 is skipped, the NULL row becomes the candidate, and row 3 is returned. Without
// a row of revision 3, the NULL row's script is returned. The result may itself be empty when
// dal_script is NULL.
base::Result<std::optional<std::string>> GetDeviceScript(const quarn::WorkflowDevice& d) {
  auto rows = all(kDeviceScripts, {d.Type}, alarmLogic);
  if (!rows) {
    base::log::Default().Error("Failed to retrieve script for {}", d.Type);
    return base::Fail("failed retrieve script", rows.error());
  }
  std::optional<std::string> candidate;
  for (const DeviceAlarmLogic& logic : *rows) {
    if (d.Revision && logic.Revision && *logic.Revision == *d.Revision) return logic.Script;
    // A mismatch between two set revisions is never a candidate. When either revision is absent,
    // each later such row replaces the candidate, so the last one in query order wins.
    if (!d.Revision || !logic.Revision) candidate = logic.Script;
  }
  return candidate;
}

base::Result<std::optional<Node>> FindNode(int64_t deviceId, const std::string& sensorType,
                                           int64_t sensorNumber) {
  // The parameters follow the order of the placeholders: device id, sensor type, sensor number.
  auto found = first(kFindNode, {deviceId, sensorType, sensorNumber}, node);
  if (!found) {
    base::log::Default().Error("Failed to retrieve node for {}-{}-{}. {}", deviceId, sensorType, sensorNumber,
                  found.error());
    return base::Fail("failed retrieve node", found.error());
  }
  return found;
}

}  // namespace vellord::repo
