#include "quarn-ticketd/handlers/log/log_handler_change.h"

#include <fmt/format.h>

#include "base/log.h"
#include "quarn-ticketd/handlers/keyholder_row.h"
#include "quarn-ticketd/handlers/log/lock_event_walk.h"
#include "quarn-ticketd/handlers/log/lock_events.h"
#include "quarn-ticketd/handlers/log/log_pass.h"
#include "quarn-ticketd/ticket/case_mapping.h"

namespace quarn_ticketd::handlers {
namespace {

// The row's joined keyholder as the case wants it: the cell number doubles as work number.
quarn::Keyholder keyholderFromLockTicket(const models::LockTicket& row) {
  quarn::Keyholder keyholder = KeyholderFromRow(row.User);
  keyholder.WorkNo = keyholder.CellNo;
  return keyholder;
}

}  // namespace

EventLogChangeHandler::EventLogChangeHandler(models::Store db,
                                             const ticket::ITicketService& ticketService,
                                             const quarn::IQuarnService& quarnService,
                                             int workerCount, std::string companyTagName,
                                             std::string companyTagValue,
                                             std::string unknownEmailDomain, const base::Clock& clock)
    : db(std::move(db)),
      ticketService(ticketService),
      quarnService(quarnService),
      workerCount(workerCount),
      companyTagName(std::move(companyTagName)),
      companyTagValue(std::move(companyTagValue)),
      unknownEmailDomain_(std::move(unknownEmailDomain)),
      clock_(clock) {}

void EventLogChangeHandler::CheckLogs() {
  RunLogPass(db, models::PageJoin::kLockAndKeyholder, workerCount,
             [this](models::LockTicket row) { checkLog(std::move(row)); });
}

void EventLogChangeHandler::checkLog(models::LockTicket row) {
  if (auto kept = unstored_.Find(row)) {
    // The case made for this row in an earlier pass is known only here: carry on from it.
    kept->row.Lock = std::move(row.Lock);
    kept->row.User = std::move(row.User);
    row = std::move(kept->row);
    (void)unstored_.Store(db, row, clock_.Now());
  }
  const base::log::Logger& log = HandlerLog();
  const int64_t now = clock_.NowSeconds();
  const int64_t searchEnd = SearchEnd(row.End, now);

  const bool walked = WalkLockEvents(
      quarnService, row, searchEnd,
      [&](const quarn::EventLog& event, std::string_view state, bool changed) {
        if (!changed || !row.TicketId.empty()) return;
        if (state == models::kLockOpen) {
          createOpenTicket(row, row.OpenedOn, event.KeyBoxNo);
        } else {
          log.Info("No ticket created for opening...creating one so we can close the ticket");
          createOpenTicket(row, std::nullopt, event.KeyBoxNo);
        }
      });
  if (walked) save(row);

  if (row.End >= now) return;
  log.Debug("Schedule [{}] lapsed", row.TransactionId);
  if (row.LockState == models::kLockClosed) {
    log.Debug("Lock [{}] closed after schedule lapsed", row.LockId);
    close(row);
    return;
  }
  if (row.LockState == models::kLockUnknown) {
    (void)db.SoftDeleteLockTicket(row.ID, clock_.Now());
    return;
  }
  log.Debug("Lock ticket [{}-{}-{}] expired but not closed yet", row.TransactionId, row.LockId,
            row.UserId);
  auto closedAt = ClosingByAnyKeyholder(quarnService, row, searchEnd);
  if (!closedAt) return;
  row.ClosedOn = closedAt;
  close(row);
}

void EventLogChangeHandler::createOpenTicket(models::LockTicket& row,
                                             std::optional<base::TimePoint> entryTime,
                                             const std::string& keyNumber) {
  quarn::Schedule schedule;
  schedule.TransactionId = row.TransactionId;
  schedule.UserId = row.UserId;
  schedule.LockDescription = row.Lock.Description;
  schedule.SchedFieldA = row.SchedFieldA;
  schedule.SchedFieldB = row.SchedFieldB;
  const quarn::Keyholder keyholder = keyholderFromLockTicket(row);
  const auto company = ticket::DetermineCompanyName(keyholder.Tags, companyTagName,
                                                    companyTagValue);
  ticket::Ticket record = ticket::CreateFromSchedule(schedule, keyholder, keyholder.GroupName,
                                                     company, unknownEmailDomain_);
  record.KeyBoxNo = keyNumber;
  record.State = ticket::TicketState::Open;
  if (row.JobCard && !row.JobCard->empty()) record.Description += "\n" + *row.JobCard;

  auto created = ticketService.Create(record, entryTime);
  if (!created) {
    base::log::Logger().Error("Failed to create ticket for [{}-{}-{}]: {}", row.LockId,
                              row.TransactionId, row.UserId, created.error().Text());
    return;
  }
  row.TicketId = created->Primary();
  row.SecondaryId = created->Secondary();
  row.TicketState = models::kTicketOpen;
  auto st = db.SaveLockTicket(row, clock_.Now());
  if (st) return;
  base::log::Logger().Error(
      "Failed to store ticket {} for lockId={}, transactionId={}, userId={}; kept to store "
      "again. [{}]",
      row.TicketId, row.LockId, row.TransactionId, row.UserId, st.error().Text());
  unstored_.Keep({.row = row});
}

void EventLogChangeHandler::save(models::LockTicket& row) {
  if (db.SaveLockTicket(row, clock_.Now())) {
    unstored_.Forget(row);
  } else if (unstored_.Find(row)) {
    unstored_.Keep({.row = row});
  }
}

void EventLogChangeHandler::close(models::LockTicket& row) {
  if (row.TicketId.empty()) {
    // Every creation failed so far: a close now would name no case. Make it first, and try
    // again next pass when that fails too.
    createOpenTicket(row, row.OpenedOn, "");
    if (row.TicketId.empty()) return;
  }
  auto closed = ticketService.Close(row, row.ClosedOn);
  if (!closed) {
    HandlerLog().Error("Failed to close ticket. [{}]", closed.error().Text());
    return;
  }
  const base::TimePoint now = clock_.Now();
  (void)db.SetTicketState(row.ID, models::kTicketClosed, now);
  (void)db.SoftDeleteLockTicket(row.ID, now);
}

}  // namespace quarn_ticketd::handlers
