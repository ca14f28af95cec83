#include "quarn-ticketd/handlers/schedule/schedule.h"

#include <fmt/format.h>

#include "base/db/querier.h"
#include "base/log.h"
#include "quarn-ticketd/handlers/schedule/schedule_steps.h"
#include "quarn-ticketd/ticket/case_mapping.h"

namespace quarn_ticketd::handlers {
namespace {

// Creations a schedule gets before its row is given up.
constexpr int kMaxCreationRetry = 3;

models::ScheduleOption optionRow(const quarn::ScheduleOption& option, int64_t ticketId) {
  return {.GroupId = option.GroupId,
          .Group = option.Group,
          .OptionId = option.OptionId,
          .Value = option.Value,
          .TicketFieldName = option.TicketFieldName.value_or(""),
          .TicketID = ticketId};
}

}  // namespace

ScheduleHandler::ScheduleHandler(models::Store db, const ticket::ITicketService& ticketService,
                                 const quarn::IQuarnService& quarnService,
                                 std::string companyTagName, std::string companyTagValue,
                                 std::string unknownEmailDomain, const base::Clock& clock,
                                 base::Duration countSpacing)
    : db(std::move(db)),
      ticketService(ticketService),
      quarnService(quarnService),
      companyTagName(std::move(companyTagName)),
      companyTagValue(std::move(companyTagValue)),
      unknownEmailDomain_(std::move(unknownEmailDomain)),
      clock_(clock),
      countSpacing_(countSpacing) {}

void ScheduleHandler::handleSchedule(const quarn::Schedule& schedule,
                                     const quarn::GroupMap& groups) {
  const base::TimePoint now = clock_.Now();
  if (unstored_.Size() > 0 && now - lastRetry_ >= kRetryUnstored) {
    lastRetry_ = now;
    unstored_.StoreAll(db, now);
  }
  ScheduleSteps steps{db, quarnService, clock_, KeyholderTags::kCached};
  const auto keyholder = steps.begin(schedule, groups);
  if (!keyholder) return;

  const models::LockTicket ids = NewLockTicket(schedule);
  if (auto overlong = models::FindOverlongId(ids)) {
    base::log::Logger().Error(
        "Refusing schedule {} of lockId={}, userId={}: its {} is longer than the {} characters "
        "of its column",
        schedule.TransactionId, schedule.LockId, schedule.UserId, overlong->column,
        overlong->width);
    return;
  }
  if (unstored_.Find(ids) && !unstored_.Store(db, ids, now)) {
    // Its case (or its count of failed creations) is still only in memory.
    base::log::Logger().Error(
        "Lock ticket for lockId={}, transactionId={}, userId={} is still not stored",
        schedule.LockId, schedule.TransactionId, schedule.UserId);
    return;
  }

  auto found = db.FindLockTicketUnscoped(schedule.LockId, schedule.TransactionId,
                                         schedule.UserId);
  if (!found && !found.error().Is(base::db::ErrNoRows)) {
    // Without the row nothing is known of an earlier case; inserting could make a second.
    base::log::Logger().Error(
        "Failed to read lock ticket for lockId={}, transactionId={}, userId={}. [{}]",
        schedule.LockId, schedule.TransactionId, schedule.UserId, found.error().Text());
    return;
  }
  const bool isNew = !found;
  models::LockTicket row = isNew ? NewLockTicket(schedule) : std::move(*found);
  // A soft-deleted row is done with, also when it never got a case (a row of the other
  // mode): no second case for the schedule.
  if (!row.TicketId.empty() || row.DeletedAt) {
    base::log::Module("schedule").Debug("Schedule already has ticket assigned [{}]",
                                        row.TicketId);
    return;
  }

  createCase(schedule, *keyholder, row, isNew, steps.firstWriteFailure);

  if (!isNew || row.ID == 0) return;  // without a stored row the options have no owner
  for (const quarn::ScheduleOption& option : schedule.TransactionOptions) {
    models::ScheduleOption stored = optionRow(option, row.ID);
    (void)db.InsertScheduleOption(stored, clock_.Now());
  }
}

void ScheduleHandler::save(models::LockTicket& row, bool softDelete, bool isNew,
                           const quarn::Schedule& schedule, std::string_view what,
                           const std::optional<base::Error>& earlier) {
  const base::TimePoint now = clock_.Now();
  auto st = db.SaveLockTicket(row, now);
  if (st && softDelete) st = db.SoftDeleteLockTicket(row.ID, now);
  if (st) return;
  base::log::Logger().Error(
      "Failed to store {} for lockId={}, transactionId={}, userId={}; kept to store again. [{}]",
      what, schedule.LockId, schedule.TransactionId, schedule.UserId,
      earlier ? earlier->Text() : st.error().Text());
  UnstoredRows::Entry entry{.row = row, .softDelete = softDelete};
  if (isNew && row.ID == 0) {
    for (const quarn::ScheduleOption& option : schedule.TransactionOptions) {
      entry.options.push_back(optionRow(option, 0));
    }
  }
  unstored_.Keep(std::move(entry));
}

void ScheduleHandler::createCase(const quarn::Schedule& schedule,
                                 const quarn::Keyholder& keyholder, models::LockTicket& row,
                                 bool isNew, const std::optional<base::Error>& earlier) {
  const auto company = ticket::DetermineCompanyName(keyholder.Tags, companyTagName,
                                                    companyTagValue);
  const ticket::Ticket record = ticket::CreateFromSchedule(schedule, keyholder,
                                                           keyholder.GroupName, company,
                                                           unknownEmailDomain_);
  auto created = ticketService.Create(record, std::nullopt);
  if (created) {
    row.TicketId = created->Primary();
    row.SecondaryId = created->Secondary();
    row.TicketState = static_cast<int>(record.State);
    save(row, false, isNew, schedule, fmt::format("ticket {}", row.TicketId), earlier);
    return;
  }

  const std::string reason = created.error().Text();
  if (schedule.LockDescription) {
    base::log::Logger().Error("Failed create ticket - Lock {}", *schedule.LockDescription);
  }
  // The row's update time is that of its last counted failure: uncounted ones leave it.
  const bool counted = isNew || row.TicketState != models::kTicketCreationFailed ||
                       clock_.Now() - row.UpdatedAt >= countSpacing_;
  if (counted) {
    row.TicketState = models::kTicketCreationFailed;
    row.Retry += 1;
    row.FailReason = reason;
    if (row.Retry > kMaxCreationRetry) {
      row.TicketId = fmt::format("failed-{}-{}-{}", schedule.LockId, schedule.TransactionId,
                                 schedule.UserId);
    }
    save(row, row.Retry > kMaxCreationRetry, isNew, schedule, "the failed creation", earlier);
  }
  base::log::Logger().Error(
      "Failed to create ticket for lockId={}, transactionId={}, userId={}. [{}]",
      schedule.LockId, schedule.TransactionId, schedule.UserId, reason);
}

}  // namespace quarn_ticketd::handlers
