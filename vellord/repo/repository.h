#pragma once

// The read queries vellord runs on the platform's tables (assets, their trigger rules and
// targets, devices, alarm-logic scripts, nodes), every one through storage::db() with "?"
// parameters, none with an ORDER BY: the first row and the order of rows are the database's.
//
// "Nothing matched" is never an error: no record (nullopt), an empty list, a count of 0. A
// failed statement is returned wrapped ("failed retrieve device: <cause>") with an error
// record without a module; while db() holds its sticky error, that error is the cause.
//
// Thread-safe, as db() is: the consumer workers, the scripts and the poller call these at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vellord/quarn/workflow.h"
#include "vellord/repo/records.h"

namespace vellord::repo {

[[nodiscard]] base::Result<std::optional<QuarnAsset>> FindAsset(int64_t assetId);
[[nodiscard]] base::Result<std::vector<QuarnAssetTrigger>> FindTriggersForAsset(int64_t assetId);
[[nodiscard]] base::Result<std::vector<QuarnAssetTarget>> FindTriggerTargets(int64_t triggerId);
[[nodiscard]] base::Result<std::optional<QuarnDevice>> FindDevice(int64_t deviceId);
[[nodiscard]] base::Result<std::optional<QuarnDevice>> FindDeviceByAsset(int64_t assetId);
[[nodiscard]] base::Result<int64_t> CountDeviceScript(int64_t deviceType);
// The script of the device's type and revision: the first row of the device's revision at
// once; otherwise the last row without a revision (for a device without a revision, the last
// row of its type). A chosen row whose script is NULL is no script; an empty text is one.
[[nodiscard]] base::Result<std::optional<std::string>> GetDeviceScript(
    const quarn::WorkflowDevice& device);
// The statement FindNode runs: device id, sensor type, sensor number (benchmarks run it bare).
extern const std::string_view kFindNode;
[[nodiscard]] base::Result<std::optional<Node>> FindNode(int64_t deviceId,
                                                         const std::string& sensorType,
                                                         int64_t sensorNumber);

}  // namespace vellord::repo
