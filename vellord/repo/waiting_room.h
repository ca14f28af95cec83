#pragma once

// The waiting room: the platform's table quarn_alarm_waiting_room, where a rule parks a node's
// pending change for a number of seconds, and the poller that publishes each due row again on
// the exchange "quarn", marked as suppressed, for the rule to decide once more.
//
// A row's life: created WAITING in one transaction (its first PROCESSING never shows outside
// it) -> due once created time + time-out has passed on the database's clock -> published by
// the poller and set PROCESSING -> set COMPLETE by the rule's re-run. A completed row stays
// completed, and vellord never deletes a row. Outages of the broker or the database delay
// rows, never lose them: a row leaves WAITING only after it was published.
//
// Every statement goes through storage::db(); all functions are thread-safe. Records are at
// level error (the poller's look-up failure at warn), without a module.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/stop_wait.h"
#include "base/time_text.h"
#include "vellord/config/config.h"
#include "vellord/quarn/notification_service.h"
#include "vellord/quarn/workflow.h"

namespace vellord::repo {

// One row of quarn_alarm_waiting_room as the poller and the rules read it.
struct QuarnAlarmWaitingRoom {
  int64_t Id = 0;                                 // awr_id
  int64_t DeviceId = 0;                           // awr_device_id
  int64_t NodeId = 0;                             // awr_node_id
  std::optional<base::TimePoint> CreatedOn{};     // awr_created_on, the database's clock
  std::optional<base::TimePoint> CompletedOn{};   // awr_completed_on; never read back
  std::optional<base::TimePoint> LastChangedOn{}; // last_changed_on, the platform's
  int64_t Timeout = 0;                            // awr_timeout_seconds
  std::string State{};                            // awr_state
  std::optional<std::string> AlarmData{};         // awr_alarm_state: the workflow's JSON
  std::string Workflow{};                         // awr_workflow: a routing key or INTER_ASSET
};

inline constexpr const char* kInterAsset = "INTER_ASSET";

// Parks `workflow` (which must carry a suppression) in one transaction and gives the new
// row's id, which it also sets as the suppression's id, so the caller sees it. Any failure
// leaves no row.
[[nodiscard]] base::Result<int64_t> CreateSuspendedAlarm(int64_t deviceId, int64_t nodeId,
                                                         quarn::Workflow& workflow,
                                                         const std::string& key,
                                                         int64_t timeoutSeconds);
// The same with the key INTER_ASSET and 60 s (ASSET_TO_ASSET_TIMEOUT does not change them).
[[nodiscard]] base::Result<int64_t> CreateInterAssetSuspendedAlarm(int64_t deviceId,
                                                                   int64_t nodeId,
                                                                   quarn::Workflow& workflow);
// The WAITING rows whose time-out has passed, strictly, on the database's clock.
[[nodiscard]] base::Result<std::vector<QuarnAlarmWaitingRoom>> CheckWaitingRoom();
// The node's newest WAITING row (ties of one second broken by the id), or none.
[[nodiscard]] base::Result<std::vector<QuarnAlarmWaitingRoom>> GetLatestWaitingRoomFor(
    int64_t nodeId);
// WAITING -> PROCESSING; a row in any other state, or no row, is left as it is.
[[nodiscard]] base::Status WorkingOnSuspendedAlarm(int64_t id);
// -> COMPLETE, with the database's time of completion.
[[nodiscard]] base::Status CompletedSuspendedAlarm(int64_t id);

// The poller: a pass at once, then one every `every`, until `stop` is stopped. Each pass
// publishes the due rows in the database's order (INTER_ASSET as "alarm.logic.aal", any other
// key as it is), in batches whose confirms are waited for together, and marks each row the
// broker confirmed PROCESSING; a failed publish ends the pass after its batch, the rows it
// did not take staying WAITING. A row
// whose stored workflow does not read stays WAITING and is reported once. Nothing it meets
// ends it.
void pollSuspendedAlarms(const config::Configuration& cfg, quarn::INotificationService& forward,
                         base::StopWait& stop,
                         std::chrono::milliseconds every = std::chrono::seconds(5));

}  // namespace vellord::repo
