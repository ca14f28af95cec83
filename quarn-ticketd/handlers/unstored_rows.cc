#include "quarn-ticketd/handlers/unstored_rows.h"

#include "base/log.h"

namespace quarn_ticketd::handlers {

UnstoredRows::Key UnstoredRows::keyOf(const models::LockTicket& row) {
  return {row.LockId, row.TransactionId, row.UserId};
}

void UnstoredRows::Keep(Entry entry) {
  Key key = keyOf(entry.row);
  std::lock_guard lock(mu_);
  auto [it, inserted] = rows_.try_emplace(std::move(key), std::move(entry));
  if (!inserted) {
    // Options still to insert belong to the row, whichever snapshot of it is newest.
    std::vector<models::ScheduleOption> options = std::move(it->second.options);
    it->second = std::move(entry);
    if (it->second.options.empty()) it->second.options = std::move(options);
  }
}

std::optional<UnstoredRows::Entry> UnstoredRows::Find(const models::LockTicket& ids) const {
  std::lock_guard lock(mu_);
  auto it = rows_.find(keyOf(ids));
  if (it == rows_.end()) return std::nullopt;
  return it->second;
}

bool UnstoredRows::write(models::Store& db, Entry& entry, base::TimePoint now) {
  models::LockTicket& row = entry.row;
  if (!db.SaveLockTicket(row, now)) {
    if (row.ID != 0) return false;
    // An insert whose answer was lost may have gone in: then the row is there to update.
    auto stored = db.FindLockTicketUnscoped(row.LockId, row.TransactionId, row.UserId);
    if (!stored) return false;
    if (!stored->TicketId.empty() && stored->TicketId != row.TicketId) {
      // Another writer stored the ticket with a case of its own: the row in hand can never
      // take its place, and writing over it would lose that case.
      if (!row.TicketId.empty()) {
        base::log::Logger().Error(
            "Duplicate case {} for lockId={}, transactionId={}, userId={}: the ticket was "
            "stored with case {} by another writer; dropping {}",
            row.TicketId, row.LockId, row.TransactionId, row.UserId, stored->TicketId,
            row.TicketId);
      }
      return true;
    }
    row.ID = stored->ID;
    if (!db.SaveLockTicket(row, now)) return false;
  }
  for (models::ScheduleOption& option : entry.options) {
    option.TicketID = row.ID;
    (void)db.InsertScheduleOption(option, now);
  }
  entry.options.clear();
  return !entry.softDelete || db.SoftDeleteLockTicket(row.ID, now).has_value();
}

bool UnstoredRows::Store(models::Store& db, const models::LockTicket& ids, base::TimePoint now) {
  auto entry = Find(ids);
  if (!entry) return true;
  const bool stored = write(db, *entry, now);
  std::lock_guard lock(mu_);
  if (stored) {
    rows_.erase(keyOf(ids));
  } else {
    rows_[keyOf(ids)] = std::move(*entry);
  }
  return stored;
}

void UnstoredRows::StoreAll(models::Store& db, base::TimePoint now) {
  std::vector<models::LockTicket> ids;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, entry] : rows_) ids.push_back(entry.row);
  }
  for (const auto& row : ids) (void)Store(db, row, now);
}

void UnstoredRows::Forget(const models::LockTicket& ids) {
  std::lock_guard lock(mu_);
  rows_.erase(keyOf(ids));
}

std::size_t UnstoredRows::Size() const {
  std::lock_guard lock(mu_);
  return rows_.size();
}

}  // namespace quarn_ticketd::handlers
