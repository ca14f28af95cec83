#pragma once

// What the schedule handlers of both ticket modes share: the keyholder cache, the first
// steps of a schedule (record, approval, keyholder, lock row) and the values of a new lock
// ticket. Each mode's handler (schedule.h, schedule_change.h) adds its own ending.
//
// Called on the main thread; thread-safe as the store and the platform client are.

#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "quarn-ticketd/models/records.h"
#include "quarn-ticketd/models/store.h"
#include "quarn-ticketd/quarn/models/keyholder.h"
#include "quarn-ticketd/quarn/models/schedule.h"
#include "quarn-ticketd/service/quarn/quarn_service.h"

namespace quarn_ticketd::handlers {

// How long a cached keyholder row is used before it is read again from the platform.
inline constexpr std::chrono::seconds kKeyholderCacheAge{86400};

// Mode "history" caches the keyholder's tags (and refreshes a row without them); the other
// mode stores them null and returns none.
enum class KeyholderTags { kCached, kDropped };

struct ScheduleSteps {
  models::Store& db;
  const quarn::IQuarnService& quarnService;
  const base::Clock& clock;
  KeyholderTags tags;
  // The first failed write of the keyholder row or the lock row, whose errors are otherwise
  // ignored: a later failed write of the lock ticket names it, as the real cause (a locked or
  // full database) rather than the foreign key that the missing row then fails.
  std::optional<base::Error> firstWriteFailure{};

  // The schedule's keyholder from the cache, refreshed from the platform when the row is
  // missing, older than kKeyholderCacheAge (strictly) or, in mode "history", has null tags;
  // none after an error, which is logged.
  [[nodiscard]] std::optional<quarn::Keyholder> handleKeyholder(const quarn::Schedule& schedule,
                                                                const quarn::GroupMap& groups);

  // The debug record, the approval check, the keyholder and the lock row. The keyholder
  // when the schedule goes on; none when it stops here (all logged).
  [[nodiscard]] std::optional<quarn::Keyholder> begin(const quarn::Schedule& schedule,
                                                      const quarn::GroupMap& groups);
};

// The lock ticket a schedule starts with: its ids and times, LastSyncTime = Start, lock state
// "UNKNOWN", state New, no case; not stored.
[[nodiscard]] models::LockTicket NewLockTicket(const quarn::Schedule& schedule);

}  // namespace quarn_ticketd::handlers
