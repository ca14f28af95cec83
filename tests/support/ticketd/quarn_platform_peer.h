#pragma once

// QuarnPlatformPeer: the platform's REST service as quarn-ticketd reads it, on loopback, for
// tests of the platform client, the handlers and the whole daemon.
//
// It holds an in-memory data set of raw JSON records (so a test can put a wrong member type
// into one) and serves, under the account it is given:
//   POST /quarnservice/login        form login; answers the configured Set-Cookie
//   GET  /quarnservice/group        ?offset&limit
//   GET  /quarnservice/keyholder    ?userId                         one page, all matches
//   GET  /quarnservice/lock         ?offset&limit&lockId
//   GET  /quarnservice/schedule     ?offset&limit&transStart&transEnd&...   all schedules,
//                                   paged (the window and further parameters are recorded,
//                                   not applied), or ?transactionId&lockId&userId: matches
//   GET  /quarnservice/elstaticlock ?offset&limit&start&end[&accessPointId][&usrId][&eventId=a,b]
//                                   events with start <= evtTime <= end, matching the lock
//                                   ("lockId"), keyholder ("keyholderId") and types ("evtType")
// Every answer is the envelope {"rc":200,"rm":"OK","src":"SUCCESS","result":{"list":[...],
// "count":n,"limit":l,"offset":o}}. A GET must carry the login's cookie (the whole Set-Cookie
// value, as the form login provider sends it back) or "Authorization: Basic" of the account;
// otherwise it is answered 401.
//
// Per-test faults: SetFault(path, response) answers every request to `path` with that
// response (any status, a body that is not JSON, an envelope with rc != 200 or a null
// result) until ClearFault; SetDelay(path, delay) holds its answers back. Every request is
// recorded (Requests()).
//
// Lifetime and threads as HttpPeer: Start() binds 127.0.0.1 on a free port, Stop() or the
// destructor ends serving. Every method may be called from any thread while it serves, and
// the answers to several connections are made at once.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tests/support/http_peer.h"
#include "tests/support/platform_peer_script.h"
#include "tests/support/ticketd/peer_query.h"

namespace test_support {

// The account (default "quarn_and" / "pw"), the per-path faults and delays are
// PlatformPeerScript's.
class QuarnPlatformPeer : public test_support::PlatformPeerScript {
 public:
  using Record = nlohmann::ordered_json;

  QuarnPlatformPeer();
  QuarnPlatformPeer(const QuarnPlatformPeer&) = delete;
  QuarnPlatformPeer& operator=(const QuarnPlatformPeer&) = delete;

  [[nodiscard]] base::Status Start() { return http_.Start(); }
  void Stop() { http_.Stop(); }
  [[nodiscard]] std::string URL() const { return http_.URL(); }

  // The Set-Cookie value of a successful login (default "QSESSION=s1; Path=/; HttpOnly").
  void SetLoginCookie(std::string setCookie);

  // The data set, in the order records are served.
  void AddGroup(Record group);
  void AddKeyholder(Record keyholder);
  void AddLock(Record lock);
  void AddSchedule(Record schedule);
  void AddEvent(Record event);
  // Adds the records of a data set {"groups":[...],"keyholders":[...],"locks":[...],
  // "schedules":[...],"events":[...]} (each member optional); an error names a member that
  // is not a list.
  [[nodiscard]] base::Status Load(const Record& dataSet);

  // The requests so far, logins included, in arrival order.
  [[nodiscard]] std::vector<PeerRequest> Requests() const { return http_.Requests(); }
  // The recorded requests to `path` (the target up to '?').
  [[nodiscard]] std::vector<PeerRequest> RequestsTo(std::string_view path) const;
  // Successful form logins so far.
  [[nodiscard]] int Logins() const;

  // An envelope body with result code `rc` and `result` (null for a null result).
  [[nodiscard]] static std::string Envelope(int rc, const Record& result);

 private:
  // Deques, whose records stay in place as they grow: an answer's records are picked under
  // the lock and rendered after it.
  struct Data {
    std::deque<Record> groups, keyholders, locks, schedules, events;
  };
  // What an answer serves: the matching records and the page of them asked for, or nothing
  // (404).
  struct Picked {
    std::optional<std::vector<const Record*>> records;
    long long offset = 0;
    long long limit = 0;
  };

  PeerResponse login(const PeerRequest& request);
  PeerResponse serve(const PeerRequest& request);
  // The records that answer an authorised GET of `path` with the query `q`. Under mu_.
  [[nodiscard]] Picked pick(std::string_view path, const PeerQuery& q) const;
  bool authorised(const PeerRequest& request) const;
  // Appends to the schedules and their index. Under mu_.
  void addSchedule(Record schedule);

  HttpPeer http_;
  mutable std::mutex mu_;  // guards everything below
  std::string setCookie_ = "QSESSION=s1; Path=/; HttpOnly";
  int logins_ = 0;
  Data data_;
  // The positions in data_.schedules of each "transId" (as text), in order: a single
  // schedule's look-up costs the same however many the data set holds.
  std::map<std::string, std::vector<size_t>, std::less<>> scheduleIndex_;
};

}  // namespace test_support
