/*
 * Implements the waiting room over quarn_alarm_waiting_room: parking a workflow in one
 * transaction, reading due or latest rows, the two state updates, and the poller. Reads share
 * rows(), which appends a WHERE filter to the common column list and converts each result row
 * through waitingRoom(). The poller calls pollOnce each tick; it reads the due rows through
 * CheckWaitingRoom, decodes each stored workflow, and groups them into batches for publish().
 * publish() notifies the broker and marks confirmed rows through WorkingOnSuspendedAlarm. The only
 * state kept across passes is the set of row ids already reported as undecodable.
 */
#include "vellord/repo/waiting_room.h"

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/db/row_reader.h"
#include "base/log.h"
#include "vellord/storage/db_wrapper.h"

namespace vellord::repo {
namespace {

// The row starts PROCESSING with no stored JSON, because the JSON must contain the row's own id,
// which exists only after this insert; kStore fills it in and sets WAITING within the same
// transaction.
constexpr std::string_view kInsert =
    "INSERT INTO quarn_alarm_waiting_room (awr_device_id, awr_created_on, awr_node_id, "
    "awr_timeout_seconds, awr_state, awr_workflow) VALUES (?, current_timestamp(), ?, ?, ?, ?)";
constexpr std::string_view kStore =
    "UPDATE quarn_alarm_waiting_room SET awr_alarm_state = ?, awr_state = ? WHERE awr_id = ?";
// The trailing space lets a filter be appended directly to form valid SQL.
constexpr std::string_view kColumns =
    "SELECT awr_id, awr_device_id, awr_node_id, awr_created_on, last_changed_on, "
    "awr_timeout_seconds, awr_state, awr_alarm_state, awr_workflow FROM "
    "quarn_alarm_waiting_room ";
// Strict and on the database clock: a row created at t with a time-out of 60 is due only once
// current_timestamp() is later than t + 60 s, never exactly at it.
constexpr std::string_view kDue =
    "WHERE awr_state = 'WAITING' AND date_add(awr_created_on, INTERVAL awr_timeout_seconds "
    "SECOND) < current_timestamp()";
// Ties on the creation time go to the higher id; LIMIT 1 means the result vector holds at most one
// row.
constexpr std::string_view kLatest =
    "WHERE awr_node_id = ? AND awr_state = 'WAITING' ORDER BY awr_created_on DESC, awr_id DESC "
    "LIMIT 1";
// Only a row still waiting: the re-run may have completed it before the poller's mark.
constexpr std::string_view kWorking =
    "UPDATE quarn_alarm_waiting_room SET awr_state = 'PROCESSING' WHERE awr_id = ? AND "
    "awr_state = 'WAITING'";
// Unlike kWorking, this has no state condition, so it completes a row from any state.
constexpr std::string_view kCompleted =
    "UPDATE quarn_alarm_waiting_room SET awr_state = 'COMPLETE', awr_completed_on = now() WHERE "
    "awr_id = ?";

const base::Error ErrorNoSuppression("workflow has no suppression");

// RowReader collects conversion errors, so one Ok() check after all fields covers every column;
// CompletedOn is not among the selected columns and stays nullopt.
base::Result<QuarnAlarmWaitingRoom> waitingRoom(const base::db::Row& row) {
  base::db::RowReader r(row);
  QuarnAlarmWaitingRoom w{.Id = r.Int("awr_id"),
                          .DeviceId = r.Int("awr_device_id"),
                          .NodeId = r.Int("awr_node_id"),
                          .CreatedOn = r.OptTime("awr_created_on"),
                          .CompletedOn = std::nullopt,
                          .LastChangedOn = r.OptTime("last_changed_on"),
                          .Timeout = r.Int("awr_timeout_seconds"),
                          .State = r.Text("awr_state"),
                          .AlarmData = r.OptBytes("awr_alarm_state"),
                          .Workflow = r.Text("awr_workflow")};
  if (!r.Ok()) return base::Fail(r.Error());
  return w;
}

base::Result<std::vector<QuarnAlarmWaitingRoom>> rows(std::string_view filter,
                                                      const base::db::Params& params) {
  // A failed select and an unreadable row both leave `found` holding an error. They share one log
  // record and one wrapped error, and rows already converted are discarded.
  auto found = storage::db().Select(std::string(kColumns) + std::string(filter), params);
  std::vector<QuarnAlarmWaitingRoom> out;
  if (found) {
    out.reserve(found->size());
    for (const base::db::Row& row : *found) {
      auto w = waitingRoom(row);
      if (!w) {
        found = base::Fail(w.error());
        break;
      }
      out.push_back(std::move(*w));
    }
  }
  if (!found) {
    base::log::Default().Error("Failed to retrieve waiting alarms");
    return base::Fail("failed retrieve waiting alarms", found.error());
  }
  return out;
}

}  // namespace

base::Result<int64_t> CreateSuspendedAlarm(int64_t deviceId, int64_t nodeId,
                                           quarn::Workflow& workflow, const std::string& key,
                                           int64_t timeoutSeconds) {
  // The sticky error is returned unwrapped and without a record, before a transaction is started.
  if (auto sticky = storage::db().StickyError()) return base::Fail(*sticky);
  // Checked before Begin, so a workflow without a suppression starts no transaction and leaves no
  // row.
  if (!workflow.Suppression) return base::Fail(ErrorNoSuppression);
  auto tx = storage::db().Begin();
  if (!tx) {
    base::log::Default().Error("Could not start transaction to create alarm. [{}]", tx.error());
    return base::Fail("failed start transaction", tx.error());
  }
  // Every return before the commit rolls the transaction back.
  auto inserted = tx->Exec(kInsert, {deviceId, nodeId, timeoutSeconds, "PROCESSING", key});
  if (!inserted) {
    base::log::Default().Error("Could not create suspend {}\n", inserted.error());
    return base::Fail("failed suspend", inserted.error());
  }
  const int64_t id = inserted->last_insert_id;
  // An id of 0 means the insert reported no generated id; returning here rolls the insert back.
  if (id == 0) {
    const base::Error none("no id for the new row");
    base::log::Default().Error("Could not determine suspend id. {}", none);
    return base::Fail("failed determine last id", none);
  }
  // Set before serializing, so the stored JSON contains the row's own id; the workflow is the
  // caller's, so the caller sees the id too.
  workflow.Suppression->Id = id;
  // The writer cannot fail: every text it meets is written, bad UTF-8 as U+FFFD.
  const std::string json = quarn::WriteWorkflow(workflow);
  // Writing the JSON and WAITING together means that, once committed, a WAITING row always has its
  // workflow.
  if (auto stored = tx->Exec(kStore, {json, "WAITING", id}); !stored) {
    base::log::Default().Error("Could not update job data. {}", stored.error());
    return base::Fail("failed update suspend job", stored.error());
  }
  // A commit failure is returned as it is, without context or record.
  if (auto committed = tx->Commit(); !committed) return base::Fail(committed.error());
  return id;
}

base::Result<int64_t> CreateInterAssetSuspendedAlarm(int64_t deviceId, int64_t nodeId,
                                                     quarn::Workflow& workflow) {
  return CreateSuspendedAlarm(deviceId, nodeId, workflow, kInterAsset, 60);
}

// An empty filter parameter list; kDue uses none.
base::Result<std::vector<QuarnAlarmWaitingRoom>> CheckWaitingRoom() { return rows(kDue, {}); }

base::Result<std::vector<QuarnAlarmWaitingRoom>> GetLatestWaitingRoomFor(int64_t nodeId) {
  return rows(kLatest, {nodeId});
}

base::Status WorkingOnSuspendedAlarm(int64_t id) {
  // Success does not depend on rows affected: an unknown id, or a row not in WAITING, still gives
  // Ok.
  if (auto done = storage::db().Exec(kWorking, {id}); !done) {
    base::log::Default().Error("Could not update alarm flow {}\n", done.error());
    return base::Fail("failed suspend", done.error());
  }
  return base::Ok();
}

base::Status CompletedSuspendedAlarm(int64_t id) {
  if (auto done = storage::db().Exec(kCompleted, {id}); !done) {
    base::log::Default().Error("Could not complete alarm flow {}\n", done.error());
    return base::Fail("failed suspend", done.error());
  }
  return base::Ok();
}

namespace {

// Due rows published together, their confirms waited for as one.
constexpr size_t kPublishBatch = 200;

// Holds the decoded workflow; the notifications point into these entries, so the batch must not
// change while NotifyAll runs.
struct Due {
  int64_t id;
  std::string key;
  quarn::Workflow workflow;
};

// Publishes `batch` and marks each row the broker confirmed PROCESSING; false after a failed
// publish, which ends the pass. Only a confirmed row leaves WAITING, so one the broker did not
// take is published again by a later pass.
bool publish(quarn::INotificationService& forward, const std::vector<Due>& batch) {
  std::vector<quarn::Notification> notifications;
  notifications.reserve(batch.size());
  for (const Due& d : batch) notifications.push_back({d.key, &d.workflow});
  const std::vector<base::Status> sent = forward.NotifyAll(notifications);
  std::optional<base::Error> failure;
  for (size_t i = 0; i < batch.size(); ++i) {
    // A status list shorter than the batch counts the missing ones as failed ("not sent"). Only
    // the first failure is kept, so a failed batch writes one record.
    if (i < sent.size() && sent[i]) {
      // A failed mark leaves the row WAITING: it is published again next pass.
      (void)WorkingOnSuspendedAlarm(batch[i].id);
    } else if (!failure) {
      failure = i < sent.size() ? sent[i].error() : base::Error("not sent");
    }
  }
  if (failure) base::log::Default().Error("Could not send suspended alarm along. [{}]", *failure);
  return !failure;
}

// One pass; `undecodable` holds the rows already reported as unreadable.
void pollOnce(quarn::INotificationService& forward, std::set<int64_t>& undecodable) {
  auto due = CheckWaitingRoom();
  if (!due) {
    base::log::Default().Warn("Could not retrieving suspended alarms. [{}]", due.error());
    return;
  }
  std::vector<Due> batch;
  for (const QuarnAlarmWaitingRoom& row : *due) {
    // A NULL awr_alarm_state is treated like unreadable JSON: the row is skipped and reported.
    base::Result<quarn::Workflow> workflow =
        row.AlarmData
            ? quarn::ReadWorkflow(*row.AlarmData)
            : base::Result<quarn::Workflow>(base::Fail(base::Error("no stored workflow")));
    if (!workflow) {
      // It stays WAITING; one record for the process's life, not one every pass.
      if (undecodable.insert(row.Id).second) {
        base::log::Default().Error("Could not decode suspended alarm {}. [{}]", row.Id, workflow.error());
      }
      continue;
    }
    // INTER_ASSET rows go out on "alarm.logic.aal"; any other stored key is used as the routing
    // key unchanged.
    const std::string key = row.Workflow == kInterAsset ? "alarm.logic.aal" : row.Workflow;
    batch.push_back({row.Id, key, std::move(*workflow)});
    if (batch.size() == kPublishBatch) {
      // A failed batch ends the pass; the remaining due rows are not published and stay WAITING
      // for the next pass.
      if (!publish(forward, batch)) return;
      batch.clear();
    }
  }
  // The result is ignored because the pass ends here either way.
  if (!batch.empty()) (void)publish(forward, batch);
}

}  // namespace

// The do/while runs the first pass before any wait. A StopWait already stopped therefore gives
// exactly one pass, and exceptions are caught so that no pass ends the loop.
void pollSuspendedAlarms(const config::Configuration& /*cfg: the due test takes none of it*/,
                         quarn::INotificationService& forward, base::StopWait& stop,
                         std::chrono::milliseconds every) {
  // Lives for this call only, so a new call reports each undecodable row again once.
  std::set<int64_t> undecodable;
  do {
    try {
      pollOnce(forward, undecodable);
    } catch (const std::exception& e) {
      base::log::Default().Error("Suspended alarm pass failed. [{}]", e.what());
    } catch (...) {
      base::log::Default().Error("Suspended alarm pass failed. [unknown exception]");
    }
  } while (stop.Wait(every));
}

}  // namespace vellord::repo
