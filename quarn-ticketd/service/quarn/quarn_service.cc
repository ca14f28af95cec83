/*
 * Implements QuarnService by building a GET path for each operation and passing it through a chain
 * of helpers. fetch sends one request and unwraps the envelope's result, and readList reads that
 * result as a page and its List as records. fetchPages or fetchFirst then decide how many requests
 * to make. fetchPages repeats with a growing offset while pages come back full, handing each page
 * over before the next request. The object holds only what the constructor sets: the pool
 * reference, the raw test filter and the query suffix parsed from it once.
 */
#include "quarn-ticketd/service/quarn/quarn_service.h"

#include <fmt/format.h>

#include "base/http/form.h"
#include "base/json/read.h"
#include "base/log.h"
#include "quarn-ticketd/quarn/models/envelope.h"

namespace quarn_ticketd::quarn {
namespace {

// Records requested per page; a page shorter than this ends paging. For example, 2500 records take
// requests at offsets 0, 1000 and 2000, and the last returns 500.
constexpr int64_t kPageLimit = 1000;
// The page size when a test filter is set; fetchPages then stops after that single page.
constexpr int64_t kTestFilterLimit = 10;

// A function-local static, built on first use and shared by every call.
const base::log::Logger& log() {
  static const base::log::Logger logger = base::log::Module("quarnservice");
  return logger;
}

std::string escape(std::string_view text) { return base::http::FormEscape(text); }

// The parameters that a test filter "k1=v1&k2=v2" adds to the schedule query.
std::string filterQuery(std::string_view testFilter) {
  std::string out;
  if (testFilter.empty()) return out;
  size_t from = 0;
  // The condition uses <= so that the part after the last '&' is visited, even the empty one after
  // a trailing '&', which then warns. For "a=1&b" the parts are "a=1" (adds "&a=1") and "b"
  // (warned, skipped), and from ends at size + 1.
  while (from <= testFilter.size()) {
    // find gives npos when no '&' is left; clamping it to size makes the part run to the end.
    const size_t amp = std::min(testFilter.find('&', from), testFilter.size());
    const std::string_view part = testFilter.substr(from, amp - from);
    from = amp + 1;
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      log().Warn("Test filter part [{}] ignored, it has no value", part);
      continue;
    }
    // A third field ("k=v=w") is dropped.
    const std::string_view value = part.substr(eq + 1, part.find('=', eq + 1) - (eq + 1));
    // With no second '=', find gives npos and substr clamps the length, so the value runs to the
    // part's end. The key is appended as written; only the value is escaped.
    out += fmt::format("&{}={}", part.substr(0, eq), escape(value));
  }
  return out;
}

// One GET: the envelope's result, or nullopt when the body is no envelope with rc 200 and a
// result. Any reply but a 200 is `notFound`.
base::Result<std::optional<json::Value>> fetch(plexo::HttpServicePool& pool,
                                               const std::string& path,
                                               const base::Error& notFound) {
  // Any status but 200 fails with the caller's notFound error, whatever the body holds.
  const plexo::Reply reply = pool.Get(path);
  if (reply->Code() != 200) return base::Fail(notFound);
  QuarnResult envelope;
  // A body that does not read leaves the envelope empty, and so not a success.
  (void)json::ReadInto(std::string_view(reply->Body()), envelope);
  // A readable envelope with another rc, or with no result, gives an empty optional rather than an
  // error. Callers other than FindKeyholderById turn that into their unmarshal error.
  if (envelope.Code != 200 || envelope.Result.is_null()) return std::nullopt;
  return std::optional<json::Value>(std::move(envelope.Result));
}

template <class T>
base::Result<std::vector<T>> readList(const json::Value& result) {
  // The result is read twice, first as a page and then its List as records of T; either failure
  // returns the reader's own error.
  auto page = json::Read<Pagination>(result);
  if (!page) return base::Fail(page.error());
  return json::Read<std::vector<T>>(page->List);
}

// The two errors an operation reports: notFound for a non-200 reply, and unmarshal for a body
// without a successful envelope.
struct Texts {
  const base::Error& notFound;
  const base::Error& unmarshal;
};

// Fetches pages of `limit` records from offset 0 while they are full (only the first with
// `firstOnly`), handing each page to `onPage` before the next is fetched.
template <class T, class PathOf, class OnPage>
base::Status fetchPages(plexo::HttpServicePool& pool, const PathOf& pathOf, int64_t limit,
                        bool firstOnly, Texts texts, const OnPage& onPage) {
  // The offset grows by limit each round. Only a short page or firstOnly ends the loop without an
  // error.
  for (int64_t offset = 0;; offset += limit) {
    auto result = fetch(pool, pathOf(offset, limit), texts.notFound);
    if (!result) return base::Fail(result.error());
    if (!*result) return base::Fail(texts.unmarshal);
    auto records = readList<T>(**result);
    if (!records) return base::Fail(records.error());
    // Counted before the records are handed over, since onPage receives them by move.
    const auto count = static_cast<int64_t>(records->size());
    // Pages already handed over stay with the caller even when a later request fails.
    onPage(std::move(*records));
    if (firstOnly || count < limit) return base::Ok();
  }
}

// A single request whose list's first record is the answer.
template <class T>
base::Result<std::optional<T>> fetchFirst(plexo::HttpServicePool& pool, const std::string& path,
                                          Texts texts) {
  auto result = fetch(pool, path, texts.notFound);
  if (!result) return base::Fail(result.error());
  if (!*result) return base::Fail(texts.unmarshal);
  // Only one request is made; the path carries whatever limit the caller put in it.
  auto records = readList<T>(**result);
  if (!records) return base::Fail(records.error());
  // An empty list is a successful answer with no record, not an error.
  if (records->empty()) return std::optional<T>();
  return std::optional<T>(std::move(records->front()));
}

}  // namespace

// filterQuery_ is built from this->testFilter, which is declared before it and so already
// initialized. Warnings for parts without '=' are logged here, once per client.
QuarnService::QuarnService(plexo::HttpServicePool& httpService, std::string testFilter)
    : httpService(httpService),
      testFilter(std::move(testFilter)),
      filterQuery_(filterQuery(this->testFilter)) {}

base::Result<std::vector<EventLog>> QuarnService::FindEventLogs(
    const std::optional<std::string>& lockId, const std::optional<std::string>& userId,
    int64_t start, int64_t end, const std::vector<int64_t>& eventTypes) const {
  std::string filter;
  // Each filter is appended only when given. Event types are joined with commas, so {2, 3, 4}
  // gives "&eventId=2,3,4".
  if (lockId) filter += "&accessPointId=" + escape(*lockId);
  if (userId) filter += "&usrId=" + escape(*userId);
  if (!eventTypes.empty()) filter += fmt::format("&eventId={}", fmt::join(eventTypes, ","));
  // The lambda captures by reference; fetchPages calls it synchronously, so the locals outlive it.
  const auto pathOf = [&](int64_t offset, int64_t limit) {
    return fmt::format("/quarnservice/elstaticlock?offset={}&limit={}&start={}&end={}{}", offset,
                       limit, start, end, filter);
  };
  std::vector<EventLog> all;
  auto status = fetchPages<EventLog>(httpService, pathOf, kPageLimit, false,
                                     {ErrorEventLogNotFound, ErrorEventLogUnmarshal},
                                     [&](std::vector<EventLog>&& page) {
                                       log().Debug("Returned {} quarnEventLogs", page.size());
                                       all.insert(all.end(), std::make_move_iterator(page.begin()),
                                                  std::make_move_iterator(page.end()));
                                     });
  if (!status) return base::Fail(status.error());
  return all;
}

base::Result<GroupMap> QuarnService::FindGroups() const {
  log().Debug("Retrieve keyholder groups");
  const auto pathOf = [](int64_t offset, int64_t limit) {
    return fmt::format("/quarnservice/group?offset={}&limit={}", offset, limit);
  };
  GroupMap groups;
  auto status = fetchPages<KeyholderGroup>(
      httpService, pathOf, kPageLimit, false, {ErrorGroupNotFound, ErrorGroupUnmarshal},
      [&](std::vector<KeyholderGroup>&& page) {
        log().Debug("Returned {} keyholderGroups", page.size());
        // insert_or_assign lets a later group with the same id replace an earlier one, across
        // pages too.
        for (KeyholderGroup& g : page) groups.insert_or_assign(g.GroupId, std::move(g));
      });
  if (!status) return base::Fail(status.error());
  return groups;
}

base::Result<std::optional<Keyholder>> QuarnService::FindKeyholderById(
    std::string_view userId) const {
  log().Debug("Retrieve keyholder for [{}]", userId);
  // A single request with no offset or limit; only the first keyholder of the list is kept.
  auto result = fetch(httpService, "/quarnservice/keyholder?userId=" + escape(userId),
                      ErrorKeyholderNotFound);
  if (!result) return base::Fail(result.error());
  // Unlike fetchFirst, an envelope without a successful result means no keyholder rather than an
  // error.
  if (!*result) return std::optional<Keyholder>();
  auto page = json::Read<Pagination>(**result);
  // A result that does not read as a page gives ErrorKeyholderPagination and drops the reader's
  // error; a bad List keeps the reader's error.
  if (!page) return base::Fail(ErrorKeyholderPagination);
  auto keyholders = json::Read<std::vector<Keyholder>>(page->List);
  if (!keyholders) return base::Fail(keyholders.error());
  if (keyholders->empty()) return std::optional<Keyholder>();
  return std::optional<Keyholder>(std::move(keyholders->front()));
}

base::Result<std::optional<Lock>> QuarnService::FindLockById(std::string_view lockId) const {
  log().Debug("Find lock by id");
  // Offset 0 and limit 1 ask for at most one lock.
  return fetchFirst<Lock>(
      httpService, fmt::format("/quarnservice/lock?offset={}&limit={}&lockId={}", 0, 1, escape(lockId)),
      {ErrorFindLockNotFound, ErrorFindLockUnmarshal});
}

base::Result<std::optional<Schedule>> QuarnService::FindTransactionById(
    std::string_view transactionId, std::string_view lockId, std::string_view userId) const {
  // No paging parameters are sent; the first schedule of the list is the answer.
  return fetchFirst<Schedule>(
      httpService,
      fmt::format("/quarnservice/schedule?transactionId={}&lockId={}&userId={}",
                  escape(transactionId), escape(lockId), escape(userId)),
      {ErrorScheduleNotFound, ErrorScheduleUnmarshal});
}

base::Status QuarnService::WalkActiveSchedules(int64_t start, int64_t span,
                                               const HandleSchedule& callback) const {
  log().Debug("Retrieve active schedules");
  // Groups are fetched in full before the first schedule page, and any failure there is replaced
  // by ErrorRetrieveGroups.
  auto groups = FindGroups();
  if (!groups) return base::Fail(ErrorRetrieveGroups);
  // Testing depends on the raw filter, not on filterQuery_. So a filter whose parts all lack '='
  // still limits the walk to one page of 10, with no extra parameters.
  const bool testing = !testFilter.empty();
  const auto pathOf = [&](int64_t offset, int64_t limit) {
    // The window ends at start + span; filterQuery_ is empty when no test filter is set.
    return fmt::format(
        "/quarnservice/schedule?offset={}&limit={}&transStart={}&transEnd={}"
        "&useSchedFieldA=true&useSchedFieldB=true{}",
        offset, limit, start, start + span, filterQuery_);
  };
  return fetchPages<Schedule>(httpService, pathOf, testing ? kTestFilterLimit : kPageLimit,
                              testing, {ErrorScheduleNotFound, ErrorScheduleUnmarshal},
                              [&](std::vector<Schedule>&& page) {
                                log().Debug("Returned {} schedules", page.size());
                                // Every schedule goes to the callback with the same group map, on
                                // this thread, before the next page is requested.
                                for (const Schedule& s : page) callback(s, *groups);
                              });
}

}  // namespace quarn_ticketd::quarn
