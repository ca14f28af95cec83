#include "quarn-ticketd/handlers/schedule/schedule_steps.h"

#include <fmt/format.h>

#include "base/db/querier.h"
#include "base/log.h"
#include "quarn-ticketd/handlers/keyholder_row.h"

namespace quarn_ticketd::handlers {
namespace {

const base::log::Logger& scheduleLog() {
  static const base::log::Logger log = base::log::Module("schedule");
  return log;
}

}  // namespace

std::optional<quarn::Keyholder> ScheduleSteps::handleKeyholder(const quarn::Schedule& schedule,
                                                               const quarn::GroupMap& groups) {
  const base::TimePoint now = clock.Now();
  auto cached = db.FindKeyholder(schedule.UserId);
  if (!cached && !cached.error().Is(base::db::ErrNoRows)) return std::nullopt;
  const bool refresh = !cached || now - cached->UpdatedAt > kKeyholderCacheAge ||
                       (tags == KeyholderTags::kCached && !cached->Tags);

  models::TicketKeyholder row;
  if (!refresh) {
    row = std::move(*cached);
  } else {
    auto found = quarnService.FindKeyholderById(schedule.UserId);
    if (!found || !*found) {
      if (tags == KeyholderTags::kCached) {
        base::log::Logger().Error("Failed to retrieve keyholder information for [{}] [{}]",
                                  schedule.UserId, found ? "<nil>" : found.error().Text());
      } else {
        base::log::Logger().Error("Failed to retrieve keyholder information for [{}]",
                                  schedule.UserId);
      }
      return std::nullopt;
    }
    const quarn::Keyholder& keyholder = **found;
    row.ID = schedule.UserId;
    row.CellNo = keyholder.CellNo;
    row.Email = keyholder.Email;
    row.FirstName = keyholder.FirstName;
    row.LastName = keyholder.LastName;
    row.GroupId = keyholder.GroupId;
    if (auto group = groups.find(keyholder.GroupId); group != groups.end()) {
      row.Organization = group->second.Name;
    }
    if (tags == KeyholderTags::kCached) row.Tags = JoinTags(keyholder.Tags);
    // A lost write means another refresh next time.
    if (auto st = db.UpsertKeyholder(row, now); !st && !firstWriteFailure) {
      firstWriteFailure = st.error();
    }
  }
  quarn::Keyholder keyholder = KeyholderFromRow(row);
  keyholder.EmployeeId.clear();
  if (tags == KeyholderTags::kDropped) keyholder.Tags.clear();
  return keyholder;
}

std::optional<quarn::Keyholder> ScheduleSteps::begin(const quarn::Schedule& schedule,
                                                     const quarn::GroupMap& groups) {
  scheduleLog().Debug("Handle schedule {}, lock {} for user {}", schedule.TransactionId,
                      schedule.LockId, schedule.UserId);
  if (schedule.ScheduleConfirmation != "APPROVED") {
    base::log::Logger().Warn("Schedule {} is not approved yet, skipping over it",
                             schedule.TransactionId);
    return std::nullopt;
  }
  auto keyholder = handleKeyholder(schedule, groups);
  if (!keyholder) {
    base::log::Logger().Error("Failed to retrieve information on keyholder [{}]",
                              schedule.UserId);
    return std::nullopt;
  }
  auto lock = db.FindActiveLock(schedule.LockId);
  if (!lock && lock.error().Is(base::db::ErrNoRows)) {
    models::ActiveLock row{.LockId = schedule.LockId,
                           .Description = schedule.LockDescription
                                              ? *schedule.LockDescription
                                              : fmt::format("{}", schedule.LockRfId),
                           .State = schedule.LockState};
    // Errors are the statement log's.
    if (auto st = db.InsertActiveLock(row, clock.Now()); !st && !firstWriteFailure) {
      firstWriteFailure = st.error();
    }
  }
  return keyholder;
}

models::LockTicket NewLockTicket(const quarn::Schedule& schedule) {
  models::LockTicket t;
  t.TransactionId = schedule.TransactionId;
  t.UserId = schedule.UserId;
  t.LockId = schedule.LockId;
  t.Start = schedule.Start;
  t.End = schedule.End;
  t.LastSyncTime = schedule.Start;
  t.LockState = models::kLockUnknown;
  t.FlaggedUnsafe = false;
  t.SchedFieldA = schedule.SchedFieldA;
  t.SchedFieldB = schedule.SchedFieldB;
  t.JobCard = schedule.JobCard;
  t.TicketState = models::kTicketNew;
  t.Retry = 0;
  return t;
}

}  // namespace quarn_ticketd::handlers
