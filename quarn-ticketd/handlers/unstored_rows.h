#pragma once

// UnstoredRows: lock-ticket rows whose write failed although they must reach the database:
// a row that has just got its case (a later walk or pass that found no case id in the table
// would create a second one), or the books of a failed creation (its attempts must stay
// counted). Each is kept in memory under its (lock, transaction, user) until a write of it
// succeeds; a newer row for the same ids replaces the older. A kept row whose ids another
// writer has stored meanwhile with a case of its own is dropped, with one error record naming
// both cases when the kept row has one ("Duplicate case ...").
//
// What is kept is lost with the process: a restart while the database is away can still
// lead to a second case, but a database that is away for minutes no longer does.
//
// Thread-safe: the workers of an event-log pass share one. Rows of one ids are handled by
// one thread at a time (a pass gives each lock ticket to one worker), so a write of a row
// and a newer Keep of the same row never race.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/time_text.h"
#include "quarn-ticketd/models/records.h"
#include "quarn-ticketd/models/store.h"

namespace quarn_ticketd::handlers {

class UnstoredRows {
 public:
  struct Entry {
    models::LockTicket row;
    bool softDelete = false;  // soft-delete the row once it is written
    // Inserted, with the row's id, once the row is written; their errors are ignored.
    std::vector<models::ScheduleOption> options{};
  };

  void Keep(Entry entry);
  // What is kept for the ids of `ids` (its LockId, TransactionId and UserId), if anything.
  [[nodiscard]] std::optional<Entry> Find(const models::LockTicket& ids) const;
  // Writes what is kept for those ids; true when nothing is kept for them any more.
  bool Store(models::Store& db, const models::LockTicket& ids, base::TimePoint now);
  // Writes everything kept; what fails again stays.
  void StoreAll(models::Store& db, base::TimePoint now);
  void Forget(const models::LockTicket& ids);
  [[nodiscard]] std::size_t Size() const;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  static Key keyOf(const models::LockTicket& row);
  // Writes `entry`, changing it as far as it got (the row's id, the options inserted).
  static bool write(models::Store& db, Entry& entry, base::TimePoint now);

  mutable std::mutex mu_;  // guards rows_; never held across a write
  std::map<Key, Entry> rows_;
};

}  // namespace quarn_ticketd::handlers
