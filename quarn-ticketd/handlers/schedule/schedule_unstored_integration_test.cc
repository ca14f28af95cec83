// The schedule handler against a database that cannot take a row: a schedule whose ids
// are too long for their columns, and writes refused after the case was made.

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "quarn-ticketd/handlers/fakes_for_test.h"
#include "quarn-ticketd/handlers/schedule/schedule.h"
#include "quarn-ticketd/handlers/schedule/schedule_steps.h"
#include "quarn-ticketd/handlers/schedule/schedule_fixture_for_test.h"
#include "quarn-ticketd/models/store_test_fixture.h"

namespace quarn_ticketd::handlers {
namespace {

using testing::ApprovedSchedule;
using testing::kNow;

class ScheduleUnstoredTest : public models::EngineStoreTest {
 protected:
  void SetUp() override {
    EngineStoreTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    platform_.keyholders["U"] = quarn::Keyholder{.UserId = "U", .CellNo = "1", .WorkNo = "",
                                                 .Email = "ann@example.com", .FirstName = "Ann",
                                                 .LastName = "Lee", .GroupId = 7, .Tags = {}};
    handler_.emplace(store(), cases_, platform_, "b", "Orvik", "unknown.invalid", clock_);
  }
  void walk(const quarn::Schedule& schedule) { handler_->handleSchedule(schedule, groups_); }
  std::optional<models::LockTicket> ticket(std::string_view transaction = "T") {
    auto row = store().FindLockTicketUnscoped("L", transaction, "U");
    if (!row) return std::nullopt;
    return *row;
  }

  test_support::LogCapture log_;
  base::VirtualClock clock_{kNow};
  testing::FakeQuarnService platform_;
  testing::FakeTicketService cases_;
  quarn::GroupMap groups_;
  std::optional<ScheduleHandler> handler_;  // one for the whole test, as in the daemon
};

TEST_P(ScheduleUnstoredTest, AnIdLongerThanItsColumnIsRefusedWithoutACase) {
  const std::string fits(36, 'x');
  const std::string tooLong(37, 'x');
  walk(ApprovedSchedule(tooLong));
  walk(ApprovedSchedule(tooLong));
  EXPECT_TRUE(cases_.TakeCalls().empty());
  EXPECT_FALSE(ticket(tooLong));
  const auto refused = log_.WithMessage(
      fmt::format("Refusing schedule {} of lockId=L, userId=U: its transaction_id is longer "
                  "than the 36 characters of its column",
                  tooLong));
  EXPECT_EQ(refused.size(), 2u);  // one a walk
  EXPECT_EQ(refused.at(0).value("level", ""), "error");

  walk(ApprovedSchedule(fits));
  EXPECT_EQ(cases_.TakeCalls().size(), 1u);
  ASSERT_TRUE(ticket(fits));
  EXPECT_EQ(ticket(fits)->TicketId, "case-1");
}

TEST_P(ScheduleUnstoredTest, ACaseWhoseWriteFailsIsKeptAndNeverMadeTwice) {
  RefuseLockTicketWrites(true);
  walk(ApprovedSchedule());
  EXPECT_EQ(cases_.TakeCalls().size(), 1u);
  EXPECT_FALSE(ticket());
  bool logged = false;
  for (const auto& r : log_.Records()) {
    const std::string m = r.value("message", "");
    logged |= m.starts_with("Failed to store ticket case-1 for lockId=L, transactionId=T, "
                            "userId=U; kept to store again. [") &&
              r.value("level", "") == "error";
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(handler_->Unstored(), 1u);

  // Still away at the next walk: no second case.
  walk(ApprovedSchedule());
  EXPECT_TRUE(cases_.TakeCalls().empty());

  // Back: the kept row goes in with its options, and nothing is created again.
  RefuseLockTicketWrites(false);
  walk(ApprovedSchedule());
  walk(ApprovedSchedule());
  EXPECT_TRUE(cases_.TakeCalls().empty());
  auto row = ticket();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->TicketId, "case-1");
  EXPECT_EQ(store().ScheduleOptionsOf(row->ID)->size(), 2u);
  EXPECT_EQ(handler_->Unstored(), 0u);
}

TEST_P(ScheduleUnstoredTest, TheRecordNamesTheFirstFailedWriteOfTheSchedule) {
  // The lock row cannot go in, so the lock ticket then fails its foreign key: the record
  // names the lock row's failure, the cause an operator can act on.
  RefuseWrites("active_lock", "INSERT", true, "database or disk is full");
  walk(ApprovedSchedule());
  int named = 0;
  for (const auto& r : log_.Records()) {
    const std::string m = r.value("message", "");
    named += m.starts_with("Failed to store ticket case-1 for lockId=L, transactionId=T, "
                           "userId=U; kept to store again. [") &&
             m.find("database or disk is full") != std::string::npos;
    EXPECT_EQ(m.find("FOREIGN KEY"), std::string::npos) << m;
    EXPECT_EQ(m.find("foreign key"), std::string::npos) << m;
  }
  EXPECT_EQ(named, 1);
  EXPECT_EQ(handler_->Unstored(), 1u);
}

TEST_P(ScheduleUnstoredTest, AKeptRowWhoseTicketAnotherWriterStoredIsDropped) {
  RefuseLockTicketWrites(true);
  walk(ApprovedSchedule());
  ASSERT_EQ(handler_->Unstored(), 1u);
  RefuseLockTicketWrites(false);
  // Meanwhile another writer stored the ticket with its own case.
  models::LockTicket other = NewLockTicket(ApprovedSchedule());
  other.TicketId = "case-other";
  ASSERT_TRUE(store().SaveLockTicket(other, clock_.Now()));
  for (int i = 0; i < 3; ++i) walk(ApprovedSchedule());
  EXPECT_EQ(handler_->Unstored(), 0u);
  EXPECT_EQ(ticket()->TicketId, "case-other");
  EXPECT_EQ(cases_.TakeCalls().size(), 1u);  // the first walk's case only
  EXPECT_EQ(log_.WithMessage("Duplicate case case-1 for lockId=L, transactionId=T, userId=U: "
                             "the ticket was stored with case case-other by another writer; "
                             "dropping case-1")
                .size(),
            1u);
  EXPECT_TRUE(log_.WithMessage("Lock ticket for lockId=L, transactionId=T, userId=U is still "
                               "not stored")
                  .empty());
}

TEST_P(ScheduleUnstoredTest, KeptRowsAreWrittenAlsoWhenTheScheduleIsNotMetAgain) {
  RefuseLockTicketWrites(true);
  walk(ApprovedSchedule("T"));
  RefuseLockTicketWrites(false);
  walk(ApprovedSchedule("T2"));  // another schedule: T's row goes in meanwhile
  ASSERT_TRUE(ticket("T"));
  EXPECT_EQ(ticket("T")->TicketId, "case-1");

  // Rows kept later wait for the retry period, unless their own schedule comes first.
  RefuseLockTicketWrites(true);
  walk(ApprovedSchedule("T3"));
  RefuseLockTicketWrites(false);
  walk(ApprovedSchedule("T2"));
  EXPECT_FALSE(ticket("T3"));
  clock_.SetSeconds(kNow + ScheduleHandler::kRetryUnstored.count());
  walk(ApprovedSchedule("T2"));
  ASSERT_TRUE(ticket("T3"));
  EXPECT_EQ(ticket("T3")->TicketId, "case-3");
  EXPECT_EQ(cases_.TakeCalls().size(), 3u);  // one case each
}

TEST_P(ScheduleUnstoredTest, TheCountOfFailedCreationsSurvivesARefusedWrite) {
  cases_.FailNext("Create", -1, "nope");
  RefuseLockTicketWrites(true);
  walk(ApprovedSchedule());
  walk(ApprovedSchedule());  // kept, so not tried again
  EXPECT_EQ(cases_.TakeCalls().size(), 1u);
  RefuseLockTicketWrites(false);
  for (int i = 0; i < 5; ++i) walk(ApprovedSchedule());
  EXPECT_EQ(cases_.TakeCalls().size(), 3u);  // four attempts in all
  auto row = ticket();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->TicketId, "failed-L-T-U");
  EXPECT_TRUE(row->DeletedAt);
}

QUARN_TICKETD_ON_BOTH_ENGINES(ScheduleUnstoredTest);

}  // namespace
}  // namespace quarn_ticketd::handlers
