/*
 * Tests QuarnService against an in-process platform peer that records every request it gets,
 * reached through a real HTTP service pool that logs in by form first. Each test seeds the peer
 * with groups, schedules, keyholders, locks or events, may set a fault or a delay on a path, and
 * then checks three things: the values handed back, the exact request targets sent, and the
 * captured log records. The fixture builds a fresh peer and pool for each test. client() wraps
 * that pool, and walk() collects transaction ids from WalkActiveSchedules over the window that
 * starts at 100 and spans 60.
 */
#include "quarn-ticketd/service/quarn/quarn_service.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "plexo/http_service_pool/quarn_form_authentication.h"
#include "tests/support/log_capture.h"
#include "tests/support/ticketd/quarn_platform_peer.h"

namespace quarn_ticketd::quarn {
namespace {

using namespace std::chrono_literals;
using test_support::JsonResponse;
using test_support::PeerRequest;
using test_support::QuarnPlatformPeer;
using Record = QuarnPlatformPeer::Record;

// The walk's request for the window 100 + 60 s.
std::string scheduleTarget(int offset, int limit) {
  // Start 100 plus span 60 gives transStart=100 and transEnd=160. Both schedule-field flags are
  // always present, and any test-filter suffix is appended after them.
  return fmt::format(
      "/quarnservice/schedule?offset={}&limit={}&transStart=100&transEnd=160"
      "&useSchedFieldA=true&useSchedFieldB=true",
      offset, limit);
}

// The platform peer, a real pool with the form login against it, and the client.
class QuarnServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Start()) << "the platform peer (tests/support/ticketd) did not start";
    // A pool of two connections with a 10 s time-out, whose form login goes to the peer itself.
    // The login request is therefore the first one the peer records.
    auto pool = plexo::CreateHttpServicePool(
        peer_.URL(), "quarn_and", "pw", 2, 10s,
        std::make_shared<plexo::QuarnFormAuthentication>(peer_.URL()), false);
    ASSERT_TRUE(pool);
    pool_ = std::move(*pool);
  }

  // Each call builds a new QuarnService over the same pool. The peer's request record keeps
  // growing across all clients made in one test.
  QuarnService client(std::string testFilter = "") {
    return QuarnService(*pool_, std::move(testFilter));
  }

  void addSchedules(int n) {
    for (int i = 0; i < n; ++i) {
      peer_.AddSchedule({{"transId", "T" + std::to_string(i)}, {"lockId", "L1"}, {"userId", "U1"}});
    }
  }

  // The ids of the schedules a walk hands over, in order.
  std::vector<std::string> walk(const QuarnService& service, base::Status* status = nullptr) {
    std::vector<std::string> ids;
    base::Status s = service.WalkActiveSchedules(100, 60, [&](const Schedule& sch, const GroupMap&) {
      ids.push_back(sch.TransactionId);
    });
    // A caller that passes a status gets it unchecked, so failure tests can inspect it. Without
    // one, a failed walk fails the test here.
    if (status) *status = s;
    else EXPECT_TRUE(s) << s.error().Text();
    return ids;
  }

  // Full targets (path plus query) in the order the peer received them, for every request whose
  // path matches.
  std::vector<std::string> targets(std::string_view path) {
    std::vector<std::string> out;
    for (const PeerRequest& r : peer_.RequestsTo(path)) out.push_back(r.target);
    return out;
  }

  // Members are built in declaration order and destroyed in reverse, so the capture exists before
  // the pool logs in and outlives it.
  test_support::LogCapture log_;
  QuarnPlatformPeer peer_;
  std::unique_ptr<plexo::HttpServicePool> pool_;
};

// 2 groups fit in one page of 1000, so there is one group request. 2500 schedules take pages at
// offsets 0, 1000 and 2000. The last page returns 500, fewer than the limit, so the walk stops
// without asking for a fourth page.
TEST_F(QuarnServiceTest, WalkFetchesGroupsThenFullPagesInOrder) {
  peer_.AddGroup({{"groupId", 1}, {"name", "Ops"}});
  peer_.AddGroup({{"groupId", 2}, {"name", "Riggers"}});
  addSchedules(2500);
  std::vector<std::string> ids;
  size_t groupsSeen = 0;
  const auto status = client().WalkActiveSchedules(100, 60, [&](const Schedule& s, const GroupMap& g) {
    ids.push_back(s.TransactionId);
    groupsSeen = g.size();
  });
  ASSERT_TRUE(status) << status.error().Text();
  ASSERT_EQ(ids.size(), 2500u);
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], "T" + std::to_string(i));
  EXPECT_EQ(groupsSeen, 2u);

  EXPECT_EQ(targets("/quarnservice/group"),
            std::vector<std::string>{"/quarnservice/group?offset=0&limit=1000"});
  EXPECT_EQ(targets("/quarnservice/schedule"),
            (std::vector<std::string>{scheduleTarget(0, 1000),
                                      scheduleTarget(1000, 1000),
                                      scheduleTarget(2000, 1000)}));
  // Groups come before any schedule, and every request carries the login's cookie.
  const auto all = peer_.Requests();
  // One login, one group page and three schedule pages.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].target, "/quarnservice/login");
  EXPECT_EQ(all[1].Path(), "/quarnservice/group");
  for (size_t i = 1; i < all.size(); ++i) {
    // Index 0, the login itself, is skipped. Every later request repeats the cookie the peer's
    // login set.
    EXPECT_EQ(all[i].Header("Cookie"), "QSESSION=s1; Path=/; HttpOnly");
    // No data request carries a body.
    EXPECT_EQ(all[i].body, std::nullopt);
  }
  EXPECT_EQ(log_.WithMessage("Retrieve active schedules").size(), 1u);
  EXPECT_EQ(log_.WithMessage("Returned 1000 schedules").size(), 2u);
  EXPECT_EQ(log_.WithMessage("Returned 500 schedules").size(), 1u);
  // The service's records carry module "quarnservice".
  EXPECT_EQ(log_.WithMessage("Returned 2 keyholderGroups").at(0)["module"], "quarnservice");
}

// A page that comes back exactly full cannot show that it is the end. So 1000 groups cost a
// second, empty group request, and 2000 schedules cost a third request at offset 2000 that returns
// 0.
TEST_F(QuarnServiceTest, ExactlyFullPagesCostAnEmptyPage) {
  for (int i = 0; i < 1000; ++i) peer_.AddGroup({{"groupId", i}});
  addSchedules(2000);
  EXPECT_EQ(walk(client()).size(), 2000u);
  EXPECT_EQ(targets("/quarnservice/group").size(), 2u);
  EXPECT_EQ(targets("/quarnservice/schedule").back(), scheduleTarget(2000, 1000));
  EXPECT_EQ(log_.WithMessage("Returned 0 schedules").size(), 1u);
}

// With a test filter, the walk asks for a single page of ten at offset 0 and stops, so 15
// schedules yield 10. Filter values are form-encoded: a blank becomes +, % becomes %25 and /
// becomes %2F. "a=b=c" keeps only "a=b". Parts without a value, such as "noValue" and the empty
// part after a trailing &, are dropped with a log record.
TEST_F(QuarnServiceTest, TestFilterNarrowsTheWalkToOnePageOfTen) {
  addSchedules(15);
  struct Case {
    std::string filter, suffix;
  } cases[] = {
      {"firstName=kerrin&lastName=vallow", "&firstName=kerrin&lastName=vallow"},
      {"lastName=van der Berg&x=a%b/c", "&lastName=van+der+Berg&x=a%25b%2Fc"},
      {"a=b=c&noValue&", "&a=b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // The peer's record spans all cases in this test, so only the one request this case adds is
    // counted.
    const size_t before = targets("/quarnservice/schedule").size();
    EXPECT_EQ(walk(client(c.filter)).size(), 10u);
    const auto sent = targets("/quarnservice/schedule");
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), scheduleTarget(0, 10) + c.suffix);
  }
  EXPECT_EQ(log_.WithMessage("Test filter part [noValue] ignored, it has no value").size(), 1u);
  EXPECT_EQ(log_.WithMessage("Test filter part [] ignored, it has no value").size(), 1u);
}

// A 500 on groups ends the walk with ErrorRetrieveGroups before any schedule is asked for, so the
// callback never runs.
TEST_F(QuarnServiceTest, FailedGroupsEndTheWalkBeforeAnySchedule) {
  addSchedules(3);
  peer_.SetFault("/quarnservice/group", JsonResponse(500, "{}"));
  base::Status status;
  EXPECT_TRUE(walk(client(), &status).empty());
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is(ErrorRetrieveGroups));
  EXPECT_EQ(status.error().Text(), "failed retrieve groups");
  EXPECT_TRUE(targets("/quarnservice/schedule").empty());
}

// The fault is set from inside the callback after the 1000th schedule. The second page is
// therefore fetched only after the first was fully handed over. Its bad transStart stops the walk,
// and what was already handed over stays handed over.
TEST_F(QuarnServiceTest, AFailedPageEndsTheWalkAfterWhatWasHandedOver) {
  addSchedules(1500);
  const QuarnService service = client();
  std::vector<std::string> ids;
  const auto status = service.WalkActiveSchedules(100, 60, [&](const Schedule& s, const GroupMap&) {
    ids.push_back(s.TransactionId);
    if (ids.size() == 1000) {
      peer_.SetFault("/quarnservice/schedule", JsonResponse(200, R"({"rc":200,"result":{"list":[{"transStart":"x"}]}})"));
    }
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_EQ(status.error().Text(), "json: [0].transStart: cannot unmarshal string into int64");
}

// The same fault goes on all three paths in each case, and each call reports it in its own way.
// With a null result, rc not 200, or a body that is not JSON, the walk and the lock look-up fail,
// but the keyholder look-up succeeds with no keyholder. Any status other than 200 is "url not
// found", even a 503 with a valid body. Keys are matched regardless of case.
TEST_F(QuarnServiceTest, EnvelopeAndReplyRules) {
  peer_.AddKeyholder({{"userId", "U1"}, {"firstName", "Kerrin"}});
  peer_.AddLock({{"lockId", "L1"}, {"state", "closed"}});
  const QuarnService service = client();
  struct Case {
    std::string name;
    test_support::PeerResponse fault;
    std::string walk, keyholder, lock;  // error texts; "" for none
  } cases[] = {
      {"null result", JsonResponse(200, R"({"rc":200,"result":null})"),
       "failed unmarshal schedule body", "", "failed unmarshal findlock body"},
      {"rc not 200", JsonResponse(200, R"({"rc":500,"result":{"list":[]}})"),
       "failed unmarshal schedule body", "", "failed unmarshal findlock body"},
      {"not JSON", JsonResponse(200, "<html>"), "failed unmarshal schedule body", "",
       "failed unmarshal findlock body"},
      {"a 404", JsonResponse(404, "{}"), "schedule url not found",
       "keyholder url not found", "findlock url not found"},
      {"a 503", JsonResponse(503, R"({"rc":200,"result":{"list":[]}})"),
       "schedule url not found", "keyholder url not found", "findlock url not found"},
      {"result not a page", JsonResponse(200, R"({"rc":200,"result":[1]})"),
       "json: cannot unmarshal array into Pagination", "could not unmarshal keyholder pagination",
       "json: cannot unmarshal array into Pagination"},
      {"a wrong member type", JsonResponse(200, R"({"RC":200,"result":{"list":[{"transEnd":1.5,"groupId":"7","state":3}]}})"),
       "json: [0].transEnd: cannot unmarshal number 1.5 into int64",
       "json: [0].groupId: cannot unmarshal string into int64",
       "json: [0].state: cannot unmarshal number 3 into string"},
      {"upper-case keys read", JsonResponse(200, R"({"RC":200,"RESULT":{"LIST":[]}})"), "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* path : {"/quarnservice/schedule", "/quarnservice/keyholder", "/quarnservice/lock"}) {
      // Each case replaces the fault the previous case left on the same path.
      peer_.SetFault(path, c.fault);
    }
    base::Status walked;
    walk(service, &walked);
    // The empty string stands for success, so one comparison covers both outcomes.
    EXPECT_EQ(walked ? "" : walked.error().Text(), c.walk);
    auto keyholder = service.FindKeyholderById("U1");
    EXPECT_EQ(keyholder ? "" : keyholder.error().Text(), c.keyholder);
    // A look-up that succeeds under these faults finds nothing, because no case's list holds the
    // seeded record.
    if (keyholder) {
      EXPECT_EQ(*keyholder, std::nullopt);
    }
    auto lock = service.FindLockById("L1");
    EXPECT_EQ(lock ? "" : lock.error().Text(), c.lock);
    if (lock) {
      EXPECT_EQ(*lock, std::nullopt);
    }
  }
}

// Ids are query-escaped: & becomes %26 and a blank becomes +. Looking up "U&1" finds nothing, so
// the match is on the whole id and is not cut off at the &.
TEST_F(QuarnServiceTest, LookUpsEscapeTheirIds) {
  peer_.AddKeyholder({{"userId", "U&1 x"}, {"firstName", "Kerrin"}, {"tags", {{{"name", "Orvik"}}}}});
  peer_.AddLock({{"lockId", "L&1"}, {"state", "open"}});
  peer_.AddSchedule({{"transId", "T 1"}, {"lockId", "L&1"}, {"userId", "U&1 x"}, {"transStart", 5}});
  const QuarnService service = client();

  auto keyholder = service.FindKeyholderById("U&1 x");
  ASSERT_TRUE(keyholder && *keyholder);
  EXPECT_EQ((*keyholder)->FirstName, "Kerrin");
  EXPECT_EQ((*keyholder)->Tags.at(0).Name, "Orvik");
  EXPECT_EQ(log_.WithMessage("Retrieve keyholder for [U&1 x]").size(), 1u);
  auto none = service.FindKeyholderById("U&1");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  auto lock = service.FindLockById("L&1");
  ASSERT_TRUE(lock && *lock);
  EXPECT_EQ((*lock)->State, "open");
  EXPECT_EQ(targets("/quarnservice/lock").back(), "/quarnservice/lock?offset=0&limit=1&lockId=L%261");

  // The transaction look-up sends all three ids with no offset or limit. A user id that does not
  // match gives nullopt rather than an error.
  auto schedule = service.FindTransactionById("T 1", "L&1", "U&1 x");
  ASSERT_TRUE(schedule && *schedule);
  EXPECT_EQ((*schedule)->Start, 5);
  EXPECT_EQ(targets("/quarnservice/schedule").back(),
            "/quarnservice/schedule?transactionId=T+1&lockId=L%261&userId=U%261+x");
  auto noSchedule = service.FindTransactionById("T 1", "L&1", "U2");
  ASSERT_TRUE(noSchedule);
  EXPECT_EQ(*noSchedule, std::nullopt);
}

// With no filters, 1002 events come back in two pages, 1000 and then 2. With the filters, evtTime
// 10+i%5 lies in [10,11] only when i%5 is 0 (201 values of i from 0 to 1000) or 1 (200 values),
// giving 401. Types 2+i%3 all fall within {3,2,4}, which is sent comma-joined in the given order.
TEST_F(QuarnServiceTest, EventLogsFilterAndPage) {
  for (int i = 0; i < 1001; ++i) {
    peer_.AddEvent({{"lockId", "L&1 x"}, {"keyholderId", "U1"}, {"evtType", 2 + i % 3}, {"evtTime", 10 + i % 5}});
  }
  peer_.AddEvent({{"lockId", "L2"}, {"keyholderId", "U2"}, {"evtType", 58}, {"evtTime", 12}});
  const QuarnService service = client();

  auto all = service.FindEventLogs(std::nullopt, std::nullopt, 10, 20, {});
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(all->size(), 1002u);
  EXPECT_EQ(targets("/quarnservice/elstaticlock"),
            (std::vector<std::string>{"/quarnservice/elstaticlock?offset=0&limit=1000&start=10&end=20",
                                      "/quarnservice/elstaticlock?offset=1000&limit=1000&start=10&end=20"}));
  EXPECT_EQ(log_.WithMessage("Returned 1000 quarnEventLogs").size(), 1u);
  EXPECT_EQ(log_.WithMessage("Returned 2 quarnEventLogs").size(), 1u);

  auto some = service.FindEventLogs("L&1 x", "U1", 10, 11, {3, 2, 4});
  ASSERT_TRUE(some) << some.error().Text();
  EXPECT_EQ(some->size(), 401u);  // times 10 and 11 of the first lock
  EXPECT_EQ(targets("/quarnservice/elstaticlock").back(),
            "/quarnservice/elstaticlock?offset=0&limit=1000&start=10&end=11"
            "&accessPointId=L%261+x&usrId=U1&eventId=3,2,4");

  // Once the peer is stopped, the failed connection is reported as "eventlog url not found" with
  // no cause attached.
  peer_.Stop();
  auto gone = service.FindEventLogs(std::nullopt, std::nullopt, 10, 20, {58});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "eventlog url not found");
  EXPECT_EQ(gone.error().Cause(), nullptr);
}

// A separate pool of one connection with a 200 ms time-out. The 5 s delay exceeds it, and the
// time-out surfaces as "findlock url not found".
TEST_F(QuarnServiceTest, AnAnswerLaterThanThePoolsTimeOutIsNotFound) {
  peer_.AddLock({{"lockId", "L1"}});
  peer_.SetDelay("/quarnservice/lock", 5s);
  auto pool = plexo::CreateHttpServicePool(peer_.URL(), "quarn_and", "pw", 1, 200ms,
                                           std::make_shared<plexo::QuarnFormAuthentication>(peer_.URL()),
                                           false);
  ASSERT_TRUE(pool);
  auto lock = QuarnService(**pool, "").FindLockById("L1");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().Text(), "findlock url not found");
}

// Groups are keyed by groupId, and a later entry overwrites an earlier one: three records give two
// keys, and 7 keeps "second".
TEST_F(QuarnServiceTest, GroupsByIdTheLaterWins) {
  peer_.AddGroup({{"groupId", 7}, {"name", "first"}});
  peer_.AddGroup({{"groupId", 8}, {"name", "other"}});
  peer_.AddGroup({{"groupId", 7}, {"name", "second"}});
  auto groups = client().FindGroups();
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ(groups->at(7).Name, "second");
}

// Four threads share one const QuarnService. Each runs 10 iterations of two look-ups, so 4 × 10 ×
// 2 = 80 finds are expected.
TEST_F(QuarnServiceTest, ConcurrentCallersShareOneClientAndLogOnlyAtDebug) {
  peer_.AddLock({{"lockId", "L1"}, {"state", "open"}});
  addSchedules(3);
  const QuarnService service = client();
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto lock = service.FindLockById("L1");
        if (lock && *lock) ++found;
        auto schedule = service.FindTransactionById("T1", "L1", "U1");
        if (schedule && *schedule) ++found;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(found.load(), 80);
  // The service's own records, each checked: none of them may be above debug.
  const auto serviceRecords = [&] {
    std::vector<nlohmann::json> out;
    for (const auto& record : log_.Records()) {
      if (record.value("module", "") == "quarnservice") out.push_back(record);
    }
    return out;
  };
  const size_t calls = serviceRecords().size();
  // There are 4 × 10 lock look-ups, and each must leave at least one record.
  EXPECT_GE(calls, 40u) << "a record for each lock look-up";
  peer_.SetFault("/quarnservice/lock", JsonResponse(500, ""));
  EXPECT_FALSE(service.FindLockById("L1"));
  const auto all = serviceRecords();
  EXPECT_GT(all.size(), calls) << "the failed look-up has its record too";
  // This covers records from successes and the failure alike.
  for (const auto& record : all) EXPECT_EQ(record["level"], "debug") << record;
}

}  // namespace
}  // namespace quarn_ticketd::quarn
