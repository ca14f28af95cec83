#include "tests/support/ticketd/quarn_platform_peer.h"

#include <algorithm>
#include <optional>
#include <set>

#include "tests/support/ticketd/peer_query.h"

namespace test_support {
namespace {

using Record = QuarnPlatformPeer::Record;

PeerResponse unauthorised() {
  return JsonResponse(401, R"({"rc":401,"rm":"Unauthorized","src":"UNAUTHORIZED","result":null})");
}

// The member `key` of `record` as text: a text as it is, a number in decimal, else "".
std::string memberText(const Record& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  return "";
}

// Records picked from the data set. They stay in place while the data set grows (it keeps
// them in deques) and are never changed, so they are read after the lock is let go.
using Refs = std::vector<const Record*>;

Refs all(const std::deque<Record>& records) {
  Refs out;
  out.reserve(records.size());
  for (const Record& r : records) out.push_back(&r);
  return out;
}

// One page of `records` in the envelope.
PeerResponse page(const Refs& records, long long offset, long long limit) {
  offset = std::max(0LL, offset);
  limit = std::max(0LL, limit);
  Record list = Record::array();
  for (long long i = offset; i < static_cast<long long>(records.size()) && i < offset + limit; ++i) {
    list.push_back(*records[static_cast<size_t>(i)]);
  }
  Record result{{"list", std::move(list)},
                {"count", records.size()},
                {"limit", limit},
                {"offset", offset}};
  return JsonResponse(200, QuarnPlatformPeer::Envelope(200, result));
}

Refs matching(Refs records, const char* key, const std::optional<std::string>& want) {
  if (want) std::erase_if(records, [&](const Record* r) { return memberText(*r, key) != *want; });
  return records;
}

Refs events(const std::deque<Record>& all_events, const PeerQuery& q) {
  Refs out = matching(matching(all(all_events), "lockId", q.Get("accessPointId")),
                      "keyholderId", q.Get("usrId"));
  const long long start = q.Int("start", 0);
  const long long end = q.Int("end", 0);
  std::optional<std::set<std::string>> types;
  if (auto list = q.Get("eventId")) {
    types.emplace();
    size_t from = 0;
    while (from <= list->size()) {
      const size_t comma = std::min(list->find(',', from), list->size());
      types->insert(list->substr(from, comma - from));
      from = comma + 1;
    }
  }
  std::erase_if(out, [&](const Record* e) {
    // A time of the wrong type cannot be compared: such a record is served, so that tests
    // can hand the client a bad member.
    const auto time = e->find("evtTime");
    if (time != e->end() && time->is_number_integer()) {
      const long long t = time->get<long long>();
      if (t < start || t > end) return true;
    }
    return types && !types->contains(memberText(*e, "evtType"));
  });
  return out;
}

}  // namespace

QuarnPlatformPeer::QuarnPlatformPeer()
    : PlatformPeerScript("quarn_and", "pw"), http_(HttpPeerOptions{.concurrent_handlers = true}) {
  http_.Route("POST", "/quarnservice/login", [this](const PeerRequest& r) { return login(r); });
  http_.Route("*", "/quarnservice/*", [this](const PeerRequest& r) { return serve(r); });
}

void QuarnPlatformPeer::SetLoginCookie(std::string setCookie) {
  std::lock_guard lock(mu_);
  setCookie_ = std::move(setCookie);
}

void QuarnPlatformPeer::AddGroup(Record group) {
  std::lock_guard lock(mu_);
  data_.groups.push_back(std::move(group));
}
void QuarnPlatformPeer::AddKeyholder(Record keyholder) {
  std::lock_guard lock(mu_);
  data_.keyholders.push_back(std::move(keyholder));
}
void QuarnPlatformPeer::AddLock(Record lock_record) {
  std::lock_guard lock(mu_);
  data_.locks.push_back(std::move(lock_record));
}
void QuarnPlatformPeer::AddSchedule(Record schedule) {
  std::lock_guard lock(mu_);
  addSchedule(std::move(schedule));
}
void QuarnPlatformPeer::AddEvent(Record event) {
  std::lock_guard lock(mu_);
  data_.events.push_back(std::move(event));
}

base::Status QuarnPlatformPeer::Load(const Record& dataSet) {
  if (!dataSet.is_object()) return base::Fail(base::Error("data set is not an object"));
  std::lock_guard lock(mu_);
  const std::pair<const char*, std::deque<Record>*> lists[] = {
      {"groups", &data_.groups}, {"keyholders", &data_.keyholders}, {"locks", &data_.locks},
      {"schedules", &data_.schedules}, {"events", &data_.events}};
  for (const auto& [key, into] : lists) {
    const auto it = dataSet.find(key);
    if (it == dataSet.end()) continue;
    if (!it->is_array()) return base::Fail(base::Errorf("data set member {} is not a list", key));
    if (into == &data_.schedules) {
      for (const Record& schedule : *it) addSchedule(schedule);
    } else {
      into->insert(into->end(), it->begin(), it->end());
    }
  }
  return base::Ok();
}

void QuarnPlatformPeer::addSchedule(Record schedule) {
  scheduleIndex_[memberText(schedule, "transId")].push_back(data_.schedules.size());
  data_.schedules.push_back(std::move(schedule));
}

std::vector<PeerRequest> QuarnPlatformPeer::RequestsTo(std::string_view path) const {
  std::vector<PeerRequest> out;
  for (PeerRequest& r : http_.Requests()) {
    if (r.Path() == path) out.push_back(std::move(r));
  }
  return out;
}

int QuarnPlatformPeer::Logins() const {
  std::lock_guard lock(mu_);
  return logins_;
}

std::string QuarnPlatformPeer::Envelope(int rc, const Record& result) {
  return Record{{"rc", rc}, {"rm", rc == 200 ? "OK" : "FAILED"},
                {"src", rc == 200 ? "SUCCESS" : "FAILED"}, {"result", result}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PeerResponse QuarnPlatformPeer::login(const PeerRequest& request) {
  if (auto fault = Fault(request.Path())) return *fault;
  const PeerQuery form = PeerQuery::FromTarget("?" + request.body.value_or(""));
  if (form.Get("username") != Username() || form.Get("password") != Password()) {
    return Delayed(request.Path(), unauthorised());
  }
  PeerResponse ok = JsonResponse(200, Envelope(200, nullptr));
  {
    std::lock_guard lock(mu_);
    ++logins_;
    ok.headers.emplace_back("Set-Cookie", setCookie_);
  }
  return Delayed(request.Path(), std::move(ok));
}

bool QuarnPlatformPeer::authorised(const PeerRequest& request) const {
  if (request.Header("Cookie") == setCookie_ && logins_ > 0) return true;
  return BasicAuthorised(request);
}

PeerResponse QuarnPlatformPeer::serve(const PeerRequest& request) {
  const PeerQuery query = PeerQuery::FromTarget(request.target);
  if (auto fault = Fault(request.Path())) return *fault;
  if (request.method != "GET") {
    return Delayed(request.Path(), JsonResponse(405, Envelope(405, nullptr)));
  }
  Picked picked;
  {
    std::lock_guard lock(mu_);
    if (!authorised(request)) return Delayed(request.Path(), unauthorised());
    picked = pick(request.Path(), query);
  }
  // Rendered outside the lock, so that the answers to several clients are made side by side.
  PeerResponse answer = picked.records ? page(*picked.records, picked.offset, picked.limit)
                                       : JsonResponse(404, Envelope(404, nullptr));
  return Delayed(request.Path(), std::move(answer));
}

QuarnPlatformPeer::Picked QuarnPlatformPeer::pick(std::string_view path,
                                                  const PeerQuery& q) const {
  const auto paged = [&](Refs records) {
    return Picked{std::move(records), q.Int("offset", 0), q.Int("limit", 1000)};
  };
  // The look-ups that are not paged: every match on one page.
  const auto whole = [](Refs records) {
    const auto n = static_cast<long long>(records.size());
    return Picked{std::move(records), 0, n};
  };
  if (path == "/quarnservice/group") return paged(all(data_.groups));
  if (path == "/quarnservice/lock") {
    return paged(matching(all(data_.locks), "lockId", q.Get("lockId")));
  }
  if (path == "/quarnservice/keyholder") {
    return whole(matching(all(data_.keyholders), "userId", q.Get("userId")));
  }
  if (path == "/quarnservice/schedule") {
    if (!q.Has("transactionId")) return paged(all(data_.schedules));
    Refs found;
    if (auto it = scheduleIndex_.find(*q.Get("transactionId")); it != scheduleIndex_.end()) {
      for (size_t i : it->second) found.push_back(&data_.schedules[i]);
    }
    return whole(matching(matching(std::move(found), "lockId", q.Get("lockId")), "userId",
                          q.Get("userId")));
  }
  if (path == "/quarnservice/elstaticlock") return paged(events(data_.events, q));
  return Picked{};
}

}  // namespace test_support
