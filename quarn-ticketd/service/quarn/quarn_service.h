#pragma once

// The daemon's read-only client of the platform's REST service: keyholder groups,
// keyholders, locks, lock event logs, single schedules, and the walk over all schedules of a
// window, page by page.
//
// Every request is a GET with no extra headers through the platform pool (which logs in and
// retries, attempt count 3). A reply other than 200 fails the operation with its "url not
// found" error; a body that is not an envelope with rc 200 and a result fails it with its
// "failed unmarshal" error (FindKeyholderById gives no keyholder instead); a page that does
// not read into the records fails it with the reader's error. Errors are the plain values
// below, without a cause. Nothing here logs above debug (module "quarnservice").
//
// Lists are fetched 1000 records a page while pages are full, so exactly 1000 records cost
// a second request that returns an empty page.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "quarn-ticketd/quarn/models/keyholder.h"
#include "quarn-ticketd/quarn/models/lock.h"
#include "quarn-ticketd/quarn/models/schedule.h"

namespace quarn_ticketd::quarn {

inline const base::Error ErrorScheduleNotFound("schedule url not found");
inline const base::Error ErrorScheduleUnmarshal("failed unmarshal schedule body");
inline const base::Error ErrorGroupNotFound("group url not found");
inline const base::Error ErrorGroupUnmarshal("failed unmarshal group body");
inline const base::Error ErrorFindLockNotFound("findlock url not found");
inline const base::Error ErrorFindLockUnmarshal("failed unmarshal findlock body");
inline const base::Error ErrorKeyholderNotFound("keyholder url not found");
inline const base::Error ErrorKeyholderPagination("could not unmarshal keyholder pagination");
inline const base::Error ErrorEventLogNotFound("eventlog url not found");
inline const base::Error ErrorEventLogUnmarshal("failed unmarshal eventlog body");
inline const base::Error ErrorRetrieveGroups("failed retrieve groups");

// Keyholder groups by their GroupId.
using GroupMap = std::map<int64_t, KeyholderGroup>;

// The walk's callback: one schedule of the window, with the keyholder groups.
using HandleSchedule = std::function<void(const Schedule&, const GroupMap&)>;

// What the handlers and the main loop use of the platform. Implementations may be called
// from several threads at once.
class IQuarnService {
 public:
  virtual ~IQuarnService() = default;

  // The events of the window [start, end] (Unix seconds), all pages, in the platform's
  // order; of one lock and one keyholder when given, of the given event types when any.
  [[nodiscard]] virtual base::Result<std::vector<EventLog>> FindEventLogs(
      const std::optional<std::string>& lockId, const std::optional<std::string>& userId,
      int64_t start, int64_t end, const std::vector<int64_t>& eventTypes) const = 0;
  // All groups; of two with the same id the later one.
  [[nodiscard]] virtual base::Result<GroupMap> FindGroups() const = 0;
  // The first keyholder of that user id; none when there is none or the envelope holds no
  // result.
  [[nodiscard]] virtual base::Result<std::optional<Keyholder>> FindKeyholderById(
      std::string_view userId) const = 0;
  [[nodiscard]] virtual base::Result<std::optional<Lock>> FindLockById(
      std::string_view lockId) const = 0;
  [[nodiscard]] virtual base::Result<std::optional<Schedule>> FindTransactionById(
      std::string_view transactionId, std::string_view lockId,
      std::string_view userId) const = 0;
  // Calls `callback` for each schedule of the window [start, start + span], page by page,
  // on the caller's thread; the next page is fetched after the last callback of a page. A
  // failed page ends the walk with its error; what was handed over stays handled.
  [[nodiscard]] virtual base::Status WalkActiveSchedules(
      int64_t start, int64_t span, const HandleSchedule& callback) const = 0;
};

// IQuarnService over the platform pool. No state beyond what the constructor sets: every
// operation may be called from any number of threads at once. The pool must outlive it.
class QuarnService final : public IQuarnService {
 public:
  // `testFilter` ("firstName=kerrin&lastName=vallow", the flag test-filter) narrows the
  // walk to what it names: each key=value part is appended to the schedule query (the key
  // as written, the value escaped), and the walk fetches one page of 10. A part without
  // "=" is skipped, with one warning when the client is made.
  QuarnService(plexo::HttpServicePool& httpService, std::string testFilter);

  base::Result<std::vector<EventLog>> FindEventLogs(
      const std::optional<std::string>& lockId, const std::optional<std::string>& userId,
      int64_t start, int64_t end, const std::vector<int64_t>& eventTypes) const override;
  base::Result<GroupMap> FindGroups() const override;
  base::Result<std::optional<Keyholder>> FindKeyholderById(
      std::string_view userId) const override;
  base::Result<std::optional<Lock>> FindLockById(std::string_view lockId) const override;
  base::Result<std::optional<Schedule>> FindTransactionById(
      std::string_view transactionId, std::string_view lockId,
      std::string_view userId) const override;
  base::Status WalkActiveSchedules(int64_t start, int64_t span,
                                   const HandleSchedule& callback) const override;

 private:
  plexo::HttpServicePool& httpService;
  const std::string testFilter;
  const std::string filterQuery_;  // the parameters that testFilter adds, "&k=v..."
};

}  // namespace quarn_ticketd::quarn
