#include "quarn-ticketd/handlers/log/log_handler.h"

#include <gtest/gtest.h>

#include "quarn-ticketd/handlers/log/log_test_fixture.h"

namespace quarn_ticketd::handlers {
namespace {

using testing::kNow;
using Calls = std::vector<std::string>;

class EventLogHandlerTest : public testing::LogHandlerTest {
 protected:
  void pass() { historyPass(cases_, platform_); }
};

TEST_F(EventLogHandlerTest, FollowsTheLockAndAnnotatesTheCase) {
  addTicket("T", kNow + 3600);
  addEvent(3, 200);  // out of order: sorted by time
  addEvent(2, 100, "K7");
  pass();

  EXPECT_EQ(cases_.TakeCalls(), (Calls{"Open case-1 100", "Note case-1 Job card: JC-9 [Open]",
                                       "Note case-1 Lock was opened [Open]", "Key case-1 K7 [Open]",
                                       "Note case-1 Lock was closed [Open]"}));
  const models::LockTicket r = row();
  EXPECT_EQ(r.TicketState, models::kTicketOpen);
  EXPECT_EQ(r.LockState, models::kLockClosed);
  EXPECT_EQ(r.OpenedOn, models::FromUnixSeconds(100));
  EXPECT_EQ(r.ClosedOn, models::FromUnixSeconds(200));
  EXPECT_EQ(r.LastSyncTime, 201);
  EXPECT_EQ(r.KeyBoxNo, "K7");
  EXPECT_EQ(platform_.eventQueries.at(0).types, (std::vector<int64_t>{3, 2, 4}));
  EXPECT_EQ(platform_.eventQueries.at(0).start, 50);
  EXPECT_EQ(platform_.eventQueries.at(0).end, kNow + 3600);
  EXPECT_EQ(log_.WithMessage("Event 2 occured on 100").at(0).value("module", ""), "log-handler");
}

TEST_F(EventLogHandlerTest, ASecondOpeningOnlyMovesTheSyncTime) {
  addTicket("T", kNow + 3600);
  addEvent(2, 100);
  addEvent(2, 150);
  pass();
  EXPECT_EQ(cases_.TakeCalls().size(), 4u);  // open, job card, opened, key
  EXPECT_EQ(row().LastSyncTime, 151);
  pass();
  EXPECT_TRUE(cases_.TakeCalls().empty());
}

TEST_F(EventLogHandlerTest, AFailedOpenStillSendsTheNotesWithStateNew) {
  addTicket("T", kNow + 3600);
  addEvent(2, 100, "");
  cases_.FailNext("Open", 1, "Internal error");
  pass();
  EXPECT_EQ(cases_.TakeCalls(), (Calls{"Open case-1 100", "Note case-1 Job card: JC-9 [New]",
                                       "Note case-1 Lock was opened [New]", "Key case-1  [New]"}));
  EXPECT_EQ(log_.WithMessage("Could not update ticket state. [Internal error]").size(), 1u);
  const models::LockTicket r = row();
  EXPECT_EQ(r.TicketState, models::kTicketNew);
  EXPECT_EQ(r.KeyBoxNo, "");  // taken even when empty, and never again
  addEvent(3, 300, "K9");
  pass();
  EXPECT_EQ(row().KeyBoxNo, "");
}

TEST_F(EventLogHandlerTest, ATicketWhoseCreationFailedIsSkipped) {
  models::LockTicket t = addTicket("T", kNow - 10, "");
  ASSERT_TRUE(store().SetTicketState(t.ID, models::kTicketCreationFailed, clock_.Now()));
  addEvent(2, 100);
  pass();
  EXPECT_TRUE(cases_.TakeCalls().empty());
  EXPECT_TRUE(platform_.eventQueries.empty());
  EXPECT_TRUE(platform_.scheduleLookups.empty());
  EXPECT_EQ(log_.WithMessage("Ticket needs to be created first").size(), 1u);
}

TEST_F(EventLogHandlerTest, ADeletedScheduleIsClosedWithoutAnEventQuery) {
  addTicket("T", kNow + 3600);
  platform_.allSchedulesExist = false;
  pass();
  EXPECT_EQ(cases_.TakeCalls(), (Calls{"Note case-1 The schedule was deleted [New]",
                                       "Close case-1 " + std::to_string(kNow)}));
  EXPECT_TRUE(platform_.eventQueries.empty());
  EXPECT_EQ(clock_.TakeSleeps(), std::vector<int64_t>{250});
  EXPECT_EQ(log_.WithMessage("Transaction [T] was deleted, closing ticket [case-1]").size(), 1u);
  const models::LockTicket r = row();
  EXPECT_EQ(r.TicketState, models::kTicketClosed);
  EXPECT_TRUE(r.DeletedAt);
}

TEST_F(EventLogHandlerTest, AFailedScheduleLookUpStillHandlesTheEvents) {
  addTicket("T", kNow + 3600);
  platform_.scheduleError = base::Error("schedule url not found");
  addEvent(2, 100);
  pass();
  EXPECT_EQ(log_.WithMessage("Failed to return schedule for [T-L-U]").size(), 1u);
  EXPECT_EQ(clock_.TakeSleeps(), std::vector<int64_t>{250});
  EXPECT_EQ(row().LockState, models::kLockOpen);
}

TEST_F(EventLogHandlerTest, ALapsedClosedLockClosesAtItsClosingTime) {
  addTicket("T", kNow - 10);
  addEvent(2, 100);
  addEvent(4, 200);
  pass();
  const Calls calls = cases_.TakeCalls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "Note case-1 12 Main complete [Open]");
  EXPECT_EQ(calls.back(), "Close case-1 200");
  EXPECT_EQ(platform_.eventQueries.at(0).end, kNow);  // the search end moved to now
  EXPECT_TRUE(row().DeletedAt);
}

TEST_F(EventLogHandlerTest, ALapsedUnusedScheduleClosesByWhatThePlatformKnowsOfTheLock) {
  const struct Case {
    const char* name;
    bool lockKnown;
    std::optional<base::Error> error;
    Calls calls;
    std::vector<int64_t> sleeps;
  } cases[] = {
      {"known", true, std::nullopt,
       {"Note case-1 Schedule not used [New]", "Close case-1 " + std::to_string(kNow)}, {100}},
      {"replaced", false, std::nullopt,
       {"Note case-1 Lock was replaced [New]", "Close case-1 " + std::to_string(kNow)}, {100}},
      {"look-up error", true, base::Error("findlock url not found"), {}, {100, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db().Exec("DELETE FROM `lock_ticket`"));
    addTicket("T", kNow - 10);
    if (c.lockKnown) {
      platform_.locks["L"] = quarn::Lock{.LockId = "L", .State = ""};
    } else {
      platform_.locks.clear();
    }
    platform_.lockError = c.error;
    pass();
    EXPECT_EQ(cases_.TakeCalls(), c.calls);
    EXPECT_EQ(clock_.TakeSleeps(), c.sleeps);
    EXPECT_EQ(row().DeletedAt.has_value(), !c.error);
  }
  EXPECT_EQ(log_.WithMessage("Could not retrieve lock for [L]. [findlock url not found]").size(),
            1u);
}

TEST_F(EventLogHandlerTest, AnOpenLockIsFlaggedOnceAndClosedWhenAnyoneClosesIt) {
  addTicket("T", kNow - 10);
  addEvent(2, 100);
  pass();
  (void)cases_.TakeCalls();

  addEvent(58, 150);
  cases_.FailNext("CreateHistory", 1);
  pass();  // the flag note fails: asked again next pass
  EXPECT_EQ(cases_.TakeCalls(), (Calls{"Note case-1 Lock flagged unsafe [Open]"}));
  EXPECT_FALSE(row().FlaggedUnsafe);
  pass();
  EXPECT_EQ(cases_.TakeCalls(), (Calls{"Note case-1 Lock flagged unsafe [Open]"}));
  EXPECT_TRUE(row().FlaggedUnsafe);
  pass();
  EXPECT_TRUE(cases_.TakeCalls().empty());

  addEvent(3, 300, "K1", "someone-else");
  addEvent(4, 250, "K1", "someone-else");  // the platform's first, though not the earliest
  std::swap(platform_.events[platform_.events.size() - 1], platform_.events[platform_.events.size() - 2]);
  pass();
  EXPECT_EQ(cases_.TakeCalls(), (Calls{"Close case-1 250"}));
  EXPECT_EQ(platform_.eventQueries.back().userId, std::nullopt);
  EXPECT_EQ(platform_.eventQueries.back().types, (std::vector<int64_t>{3, 4}));
  EXPECT_TRUE(row().DeletedAt);
}

TEST_F(EventLogHandlerTest, AFailingCloseIsTriedUpToItsLimit) {
  const struct Case {
    int retry;
    int attempts;
  } cases[] = {{0, 3}, {2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry);
    ASSERT_TRUE(db().Exec("DELETE FROM `lock_ticket`"));
    models::LockTicket t = addTicket("T", kNow - 10);
    ASSERT_TRUE(store().SetRetry(t.ID, c.retry, clock_.Now()));
    platform_.allSchedulesExist = false;
    cases_.FailNext("Close", -1, "Internal error");
    for (int attempt = 1; attempt <= c.attempts + 1; ++attempt) {
      SCOPED_TRACE(attempt);
      pass();
      const Calls calls = cases_.TakeCalls();
      if (attempt > c.attempts) {
        EXPECT_TRUE(calls.empty());
        continue;
      }
      EXPECT_EQ(calls.size(), 2u);  // the note is sent at every attempt
      const models::LockTicket r = row();
      const bool last = attempt == c.attempts;
      EXPECT_EQ(r.DeletedAt.has_value(), last);
      EXPECT_EQ(r.TicketState, last ? models::kTicketClosed : models::kTicketNew);
      EXPECT_EQ(r.FailReason, last ? std::optional<std::string>("Internal error") : std::nullopt);
      if (!last) {
        EXPECT_EQ(r.Retry, c.retry + attempt);
      }
    }
    cases_.FailNext("Close", 0);
  }
  EXPECT_FALSE(log_.WithMessage("Failed to close ticket [case-1]. [Internal error]").empty());
}

}  // namespace
}  // namespace quarn_ticketd::handlers
