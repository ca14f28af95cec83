#pragma once

// The schedule handler of ticket mode "history": for each approved schedule of the walk it
// keeps the keyholder cache and the lock row current and makes sure the schedule has a lock
// ticket with a case, created at once in state New. A creation that fails is tried again at
// each walk that meets the schedule, four times in all; then the row is given up, with a
// "failed-<lock>-<transaction>-<user>" id, soft-deleted. A soft-deleted row never gets a
// case. The options of a schedule are stored once, with its new lock ticket.
//
// A schedule whose ids are longer than their columns is refused before any case is made,
// since its row could never be stored. A row whose write fails after its case was made (or
// after a failed creation was counted) is kept in memory and written again, at the next walk
// that meets the schedule and every kRetryUnstored besides; until then the schedule gets no
// further case.
//
// Main thread only, one schedule at a time. The store is a shared handle; the two clients
// and the clock must outlive the handler.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "quarn-ticketd/handlers/interfaces.h"
#include "quarn-ticketd/handlers/unstored_rows.h"
#include "quarn-ticketd/models/store.h"
#include "quarn-ticketd/service/quarn/quarn_service.h"
#include "quarn-ticketd/ticket/ticket_service.h"

namespace quarn_ticketd::handlers {

class ScheduleHandler final : public IScheduleHandler {
 public:
  // `companyTagName` and `companyTagValue` are the case settings' CustomerFieldTag and
  // CustomerFieldValue; `unknownEmailDomain` the domain of placeholder addresses. A failed
  // creation counts against the schedule's four at most once per `countSpacing` (the daemon's
  // check period; zero counts every one): walks that come back to back, as while catching
  // up, would otherwise use up a schedule's attempts within seconds of a short outage of the
  // case API. A failure that does not count is logged and leaves the row as it was.
  ScheduleHandler(models::Store db, const ticket::ITicketService& ticketService,
                  const quarn::IQuarnService& quarnService, std::string companyTagName,
                  std::string companyTagValue, std::string unknownEmailDomain,
                  const base::Clock& clock = base::SystemClock(),
                  base::Duration countSpacing = base::Duration::zero());

  void handleSchedule(const quarn::Schedule& schedule, const quarn::GroupMap& groups) override;

  // How often the rows kept after a failed write are all written again.
  static constexpr std::chrono::seconds kRetryUnstored{10};
  // Rows kept after a failed write, for tests.
  [[nodiscard]] std::size_t Unstored() const { return unstored_.Size(); }

 private:
  // Creates the case of `row` and keeps the creation's books on the row. A new row whose
  // write fails is kept with the schedule's options.
  void createCase(const quarn::Schedule& schedule, const quarn::Keyholder& keyholder,
                  models::LockTicket& row, bool isNew,
                  const std::optional<base::Error>& earlier);
  // Writes `row` (soft-deleting it after, when asked); on failure logs `what` with the
  // error, or with `earlier` (the schedule's first failed write) when there was one, and
  // keeps the row to write again.
  void save(models::LockTicket& row, bool softDelete, bool isNew,
            const quarn::Schedule& schedule, std::string_view what,
            const std::optional<base::Error>& earlier);

  models::Store db;
  const ticket::ITicketService& ticketService;
  const quarn::IQuarnService& quarnService;
  const std::string companyTagName;
  const std::string companyTagValue;
  const std::string unknownEmailDomain_;
  const base::Clock& clock_;
  const base::Duration countSpacing_;
  UnstoredRows unstored_;
  base::TimePoint lastRetry_{};
};

}  // namespace quarn_ticketd::handlers
