#include "quarn-ticketd/handlers/log/log_handler.h"

#include <chrono>

#include <fmt/format.h>

#include "base/log.h"
#include "quarn-ticketd/handlers/log/lock_event_walk.h"
#include "quarn-ticketd/handlers/log/lock_events.h"
#include "quarn-ticketd/handlers/log/log_pass.h"

namespace quarn_ticketd::handlers {
namespace {

using namespace std::chrono_literals;

// Failed closes a case gets, counted with the failed creations before them.
constexpr int kMaxCloseRetry = 3;

ticket::TicketState stateOf(const models::LockTicket& row) {
  return static_cast<ticket::TicketState>(row.TicketState);
}

}  // namespace

EventLogHandler::EventLogHandler(models::Store db, const ticket::ITicketService& ticketService,
                                 const quarn::IQuarnService& quarnService, int workerCount,
                                 const base::Clock& clock)
    : db(std::move(db)),
      ticketService(ticketService),
      quarnService(quarnService),
      workerCount(workerCount),
      clock_(clock) {}

void EventLogHandler::CheckLogs() {
  RunLogPass(db, models::PageJoin::kLock, workerCount,
             [this](models::LockTicket row) { checkLog(std::move(row)); });
}

void EventLogHandler::checkLog(models::LockTicket row) {
  const base::log::Logger& log = HandlerLog();
  if (row.TicketState == models::kTicketCreationFailed) {
    log.Debug("Ticket needs to be created first");
    return;
  }
  const int64_t now = clock_.NowSeconds();
  const int64_t searchEnd = SearchEnd(row.End, now);

  auto schedule = quarnService.FindTransactionById(row.TransactionId, row.LockId, row.UserId);
  if (!schedule) {
    base::log::Logger().Error("Failed to return schedule for [{}-{}-{}]", row.TransactionId,
                              row.LockId, row.UserId);
    clock_.Sleep(250ms);
  } else if (!*schedule) {
    log.Info("Transaction [{}] was deleted, closing ticket [{}]", row.TransactionId,
             row.TicketId);
    close(row, "The schedule was deleted", models::FromUnixSeconds(clock_.NowSeconds()));
    clock_.Sleep(250ms);
    return;
  }

  const bool walked = WalkLockEvents(
      quarnService, row, searchEnd,
      [&](const quarn::EventLog& event, std::string_view state, bool changed) {
        if (changed) {
          if (state == models::kLockOpen && row.TicketState == models::kTicketNew) {
            if (auto opened = ticketService.Open(row, row.OpenedOn); !opened) {
              log.Warn("Could not update ticket state. [{}]", opened.error().Text());
            } else {
              row.TicketState = models::kTicketOpen;
            }
            if (row.JobCard) {
              (void)ticketService.CreateHistory(
                  row, fmt::format("Job card: {}", *row.JobCard), stateOf(row));
            }
          }
          (void)ticketService.CreateHistory(
              row, state == models::kLockClosed ? "Lock was closed" : "Lock was opened",
              stateOf(row));
        }
        if (!row.KeyBoxNo) {
          row.KeyBoxNo = event.KeyBoxNo;
          (void)ticketService.SetKeyNumber(row, stateOf(row), event.KeyBoxNo);
        }
      });
  if (walked) (void)db.SaveLockTicket(row, clock_.Now());

  if (row.End < now) lapsed(row, searchEnd);
}

void EventLogHandler::lapsed(models::LockTicket& row, int64_t searchEnd) {
  const base::log::Logger& log = HandlerLog();
  log.Debug("Schedule [{}] lapsed", row.TransactionId);
  if (row.LockState == models::kLockClosed) {
    log.Debug("Lock [{}] closed after schedule lapsed", row.LockId);
    close(row, fmt::format("{} complete", row.Lock.Description), row.ClosedOn);
    return;
  }
  if (row.LockState == models::kLockUnknown) {
    clock_.Sleep(100ms);
    auto lock = quarnService.FindLockById(row.LockId);
    if (!lock) {
      base::log::Logger().Error("Could not retrieve lock for [{}]. [{}]", row.LockId,
                                lock.error().Text());
      clock_.Sleep(250ms);
      return;
    }
    const auto at = models::FromUnixSeconds(clock_.NowSeconds());
    if (*lock) {
      log.Debug("Lock [{}] never accessed, closing ticket [{}] irrespective of lock state.",
                row.LockId, row.TicketId);
      close(row, "Schedule not used", at);
    } else {
      log.Info("Lock [{}] was replaced, closing ticket [{}]", row.LockId, row.TicketId);
      close(row, "Lock was replaced", at);
    }
    return;
  }

  log.Debug("Lock ticket [{}-{}-{}] expired but not closed yet", row.TransactionId, row.LockId,
            row.UserId);
  if (!row.FlaggedUnsafe) {
    auto unsafe = quarnService.FindEventLogs(row.LockId, row.UserId, row.LastSyncTime,
                                             searchEnd, {kEventUnsafe});
    if (unsafe && !unsafe->empty()) {
      log.Debug("Lock flagged as unsafe for ticket [{}]", row.TicketId);
      if (ticketService.CreateHistory(row, "Lock flagged unsafe", stateOf(row))) {
        row.FlaggedUnsafe = true;
        (void)db.SetFlaggedUnsafe(row.ID, true, clock_.Now());
      }
    }
  }
  if (auto closedAt = ClosingByAnyKeyholder(quarnService, row, searchEnd)) {
    close(row, std::nullopt, closedAt);
  }
}

void EventLogHandler::close(const models::LockTicket& row,
                            const std::optional<std::string>& note,
                            std::optional<base::TimePoint> closeTime) {
  if (note) (void)ticketService.CreateHistory(row, *note, stateOf(row));
  auto closed = ticketService.Close(row, closeTime);
  const base::TimePoint now = clock_.Now();
  if (closed) {
    (void)db.SetTicketState(row.ID, models::kTicketClosed, now);
    (void)db.SoftDeleteLockTicket(row.ID, now);
    return;
  }
  HandlerLog().Error("Failed to close ticket [{}]. [{}]", row.TicketId, closed.error().Text());
  const int n = row.Retry + 1;
  if (n < kMaxCloseRetry) {
    (void)db.SetRetry(row.ID, n, now);
    return;
  }
  (void)db.SetFailReason(row.ID, closed.error().Text(), now);
  (void)db.SetTicketState(row.ID, models::kTicketClosed, now);
  (void)db.SoftDeleteLockTicket(row.ID, now);
}

}  // namespace quarn_ticketd::handlers
