#include "quarn-ticketd/handlers/schedule/schedule.h"

#include <gtest/gtest.h>

#include "quarn-ticketd/handlers/fakes_for_test.h"
#include "quarn-ticketd/handlers/schedule/schedule_change.h"
#include "quarn-ticketd/handlers/schedule/schedule_fixture_for_test.h"
#include "quarn-ticketd/models/store_test_fixture.h"
#include "tests/support/log_capture.h"

namespace quarn_ticketd::handlers {
namespace {

using namespace std::chrono_literals;
using testing::FakeQuarnService;
using testing::FakeTicketService;

using testing::ApprovedSchedule;
using testing::kNow;

class ScheduleHandlerTest : public ::testing::Test, public models::StoreFixture {
 protected:
  void SetUp() override {
    Open(base::db::Engine::kSqlite);
    ASSERT_FALSE(HasFatalFailure());
    platform_.keyholders["U"] = quarn::Keyholder{.UserId = "U", .CellNo = "0825550101",
                                                 .WorkNo = "w", .Email = "ann@example.com",
                                                 .FirstName = "Ann", .LastName = "Lee",
                                                 .GroupId = 7,
                                                 .Tags = {{.TagId = 31, .Name = "a", .Colour = 5},
                                                          {.TagId = 32, .Name = "b", .Colour = 6}}};
    groups_[7] = quarn::KeyholderGroup{.GroupId = 7, .Name = "Crew", .Description = ""};
  }
  void TearDown() override { Close(); }

  ScheduleHandler history() {
    return ScheduleHandler(store(), cases_, platform_, "b", "Orvik", "unknown.invalid", clock_);
  }
  ScheduleChangeOnlyHandler change() { return ScheduleChangeOnlyHandler(store(), cases_, platform_, clock_); }

  std::optional<models::LockTicket> ticket(std::string_view transaction = "T") {
    auto row = store().FindLockTicketUnscoped("L", transaction, "U");
    if (!row) return std::nullopt;
    return *row;
  }
  std::optional<models::TicketKeyholder> cached() {
    auto row = store().FindKeyholder("U");
    if (!row) return std::nullopt;
    return *row;
  }

  // Statement log lines of the lock-ticket look-up since the last call.
  int lockTicketLookUps() {
    int n = 0;
    for (const std::string& line : TakeLog()) {
      n += line.find("FROM `lock_ticket` WHERE `lock_id` = ?") != std::string::npos;
    }
    return n;
  }

  test_support::LogCapture log_;
  base::VirtualClock clock_{kNow};
  FakeQuarnService platform_;
  FakeTicketService cases_;
  quarn::GroupMap groups_;
};

TEST_F(ScheduleHandlerTest, OnlyTheExactTextApprovedPasses) {
  for (const char* confirmation : {"approved", "", "APPROVED "}) {
    SCOPED_TRACE(confirmation);
    log_.Clear();
    quarn::Schedule s = ApprovedSchedule();
    s.ScheduleConfirmation = confirmation;
    history().handleSchedule(s, groups_);
    const auto warn = log_.WithMessage("Schedule T is not approved yet, skipping over it");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].value("level", ""), "warn");
    EXPECT_FALSE(warn[0].contains("module"));
    EXPECT_FALSE(ticket());
    EXPECT_FALSE(cached());
  }
  const auto debug = log_.WithMessage("Handle schedule T, lock L for user U");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].value("module", ""), "schedule");
  EXPECT_TRUE(cases_.TakeCalls().empty());
}

TEST_F(ScheduleHandlerTest, CreatesTheCaseWithTheLockRowTheCacheAndTheOptions) {
  history().handleSchedule(ApprovedSchedule(), groups_);

  EXPECT_EQ(cases_.TakeCalls(), std::vector<std::string>{"Create Access request to 4711 New key= -"});
  const auto created = cases_.TakeCreated();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].Organization, "Crew");
  EXPECT_EQ(created[0].ExtraText("CompanyName"), "Orvik");  // the keyholder has tag "b"

  auto lock = store().FindActiveLock("L");
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->Description, "4711");
  EXPECT_EQ(lock->State, "LOCKED");

  auto k = cached();
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Tags, "a,b");
  EXPECT_EQ(k->Organization, "Crew");
  EXPECT_EQ(k->EmployeeId, "");

  auto row = ticket();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->TicketId, "case-1");
  EXPECT_EQ(row->SecondaryId, "00001");
  EXPECT_EQ(row->TicketState, models::kTicketNew);
  EXPECT_EQ(row->LastSyncTime, kNow - 600);
  EXPECT_EQ(row->LockState, models::kLockUnknown);
  EXPECT_EQ(row->JobCard, "JC-9");
  EXPECT_FALSE(row->SchedFieldA);
  auto options = store().ScheduleOptionsOf(row->ID);
  ASSERT_TRUE(options);
  ASSERT_EQ(options->size(), 2u);
  EXPECT_EQ((*options)[0].TicketFieldName, "");
  EXPECT_EQ((*options)[1].TicketFieldName, "cust");

  // The next walk over the schedule sends nothing.
  log_.Clear();
  history().handleSchedule(ApprovedSchedule(), groups_);
  EXPECT_TRUE(cases_.TakeCalls().empty());
  EXPECT_EQ(log_.WithMessage("Schedule already has ticket assigned [case-1]").size(), 1u);
  EXPECT_EQ(store().ScheduleOptionsOf(row->ID)->size(), 2u);
}

TEST_F(ScheduleHandlerTest, AnExistingLockRowKeepsItsStateAndDescription) {
  models::ActiveLock lock{.LockId = "L", .Description = "12 Old", .State = "OPEN"};
  ASSERT_TRUE(store().InsertActiveLock(lock, clock_.Now()));
  quarn::Schedule s = ApprovedSchedule();
  s.LockDescription = "99 New";
  history().handleSchedule(s, groups_);
  auto row = store().FindActiveLock("L");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Description, "12 Old");
  EXPECT_EQ(row->State, "OPEN");
}

TEST_F(ScheduleHandlerTest, RefreshesTheCacheAfterADayOrWhenItHasNoTags) {
  const struct Case {
    const char* name;
    base::Duration age;
    std::optional<std::string> tags;
    bool refreshed;
  } cases[] = {
      {"86400 s old", 86400s, "x", false},
      {"86400.001 s old", 86400s + 1ms, "x", true},
      {"86401 s old", 86401s, "x", true},
      {"null tags", 0s, std::nullopt, true},
      {"empty tags", 0s, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::TicketKeyholder row{.ID = "U", .FirstName = "Old", .Tags = c.tags};
    ASSERT_TRUE(store().UpsertKeyholder(row, clock_.Now() - c.age));
    platform_.keyholderLookups = 0;
    history().handleSchedule(ApprovedSchedule(c.name), groups_);
    EXPECT_EQ(platform_.keyholderLookups, c.refreshed ? 1 : 0);
    EXPECT_EQ(cached()->FirstName, c.refreshed ? "Ann" : "Old");
  }
}

TEST_F(ScheduleHandlerTest, AKeyholderTheCacheCannotGetStopsTheSchedule) {
  const struct Case {
    const char* name;
    std::optional<base::Error> error;
    const char* record;
  } cases[] = {
      {"no keyholder", std::nullopt, "Failed to retrieve keyholder information for [U] [<nil>]"},
      {"an error", base::Error("keyholder url not found"),
       "Failed to retrieve keyholder information for [U] [keyholder url not found]"},
  };
  platform_.keyholders.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    platform_.keyholderError = c.error;
    history().handleSchedule(ApprovedSchedule(), groups_);
    EXPECT_EQ(log_.WithMessage(c.record).size(), 1u);
    EXPECT_EQ(log_.WithMessage("Failed to retrieve information on keyholder [U]").size(), 1u);
    EXPECT_FALSE(ticket());
    EXPECT_FALSE(store().FindActiveLock("L"));
  }
  EXPECT_TRUE(cases_.TakeCalls().empty());
}

TEST_F(ScheduleHandlerTest, FourFailedCreationsGiveTheScheduleUp) {
  cases_.FailNext("Create", -1, "Ticket creation exception: [nope]");
  quarn::Schedule s = ApprovedSchedule();
  s.LockDescription = "12 Main";
  for (int walk = 1; walk <= 4; ++walk) {
    SCOPED_TRACE(walk);
    log_.Clear();
    history().handleSchedule(s, groups_);
    auto row = ticket();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Retry, walk);
    EXPECT_EQ(row->TicketState, models::kTicketCreationFailed);
    EXPECT_EQ(row->FailReason, "Ticket creation exception: [nope]");
    EXPECT_EQ(row->DeletedAt.has_value(), walk == 4);
    EXPECT_EQ(row->TicketId, walk == 4 ? "failed-L-T-U" : "");
    EXPECT_EQ(log_.WithMessage("Failed create ticket - Lock 12 Main").size(), 1u);
    EXPECT_EQ(log_.WithMessage("Failed to create ticket for lockId=L, transactionId=T, "
                               "userId=U. [Ticket creation exception: [nope]]")
                  .size(),
              1u);
    EXPECT_EQ(store().ScheduleOptionsOf(row->ID)->size(), 2u);  // stored once, at the first
  }
  EXPECT_EQ(cases_.TakeCalls().size(), 4u);
  history().handleSchedule(s, groups_);
  EXPECT_TRUE(cases_.TakeCalls().empty());
}

TEST_F(ScheduleHandlerTest, AFailedCreationCountsOncePerCheckPeriod) {
  cases_.FailNext("Create", -1, "Internal error");
  ScheduleHandler handler(store(), cases_, platform_, "b", "Orvik", "unknown.invalid", clock_,
                          30s);
  // Walks back to back, as while catching up: the case API is asked each time, the failure
  // counts once.
  for (int walk = 0; walk < 10; ++walk) handler.handleSchedule(ApprovedSchedule(), groups_);
  EXPECT_EQ(ticket()->Retry, 1);
  EXPECT_EQ(log_.WithMessage("Failed to create ticket for lockId=L, transactionId=T, userId=U. "
                             "[Internal error]")
                .size(),
            10u);
  struct Step {
    std::chrono::seconds later;
    int retry;
    bool givenUp;
  } steps[] = {{29s, 1, false}, {30s, 2, false}, {60s, 3, false}, {89s, 3, false},
               {90s, 4, true}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.later.count());
    clock_.SetSeconds(kNow + s.later.count());
    handler.handleSchedule(ApprovedSchedule(), groups_);
    EXPECT_EQ(ticket()->Retry, s.retry);
    EXPECT_EQ(ticket()->DeletedAt.has_value(), s.givenUp);
  }
  EXPECT_EQ(cases_.TakeCalls().size(), 15u);
  handler.handleSchedule(ApprovedSchedule(), groups_);
  EXPECT_TRUE(cases_.TakeCalls().empty());
}

TEST_F(ScheduleHandlerTest, ALaterSuccessKeepsTheRetryCount) {
  cases_.FailNext("Create", 1);
  history().handleSchedule(ApprovedSchedule(), groups_);
  history().handleSchedule(ApprovedSchedule(), groups_);
  auto row = ticket();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->TicketId, "case-1");
  EXPECT_EQ(row->TicketState, models::kTicketNew);
  EXPECT_EQ(row->Retry, 1);
  EXPECT_EQ(row->FailReason, "boom");
  EXPECT_EQ(store().ScheduleOptionsOf(row->ID)->size(), 2u);
}

TEST_F(ScheduleHandlerTest, ASoftDeletedRowNeverGetsACase) {
  for (const char* id : {"", "case-7", "failed-L-T-U"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(db().Exec("DELETE FROM `lock_ticket`"));
    history().handleSchedule(ApprovedSchedule(), groups_);  // makes the lock and keyholder rows
    auto row = ticket();
    ASSERT_TRUE(row);
    row->TicketId = id;
    ASSERT_TRUE(store().SaveLockTicket(*row, clock_.Now()));
    ASSERT_TRUE(store().SoftDeleteLockTicket(row->ID, clock_.Now()));
    (void)cases_.TakeCalls();
    log_.Clear();
    history().handleSchedule(ApprovedSchedule(), groups_);
    EXPECT_TRUE(cases_.TakeCalls().empty());
    EXPECT_EQ(log_.WithMessage(fmt::format("Schedule already has ticket assigned [{}]", id)).size(),
              1u);
  }
}

TEST_F(ScheduleHandlerTest, ChangeModeRecordsTheTicketOnceWithoutACase) {
  change().handleSchedule(ApprovedSchedule(), groups_);
  auto row = ticket();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->TicketId, "");
  EXPECT_EQ(row->TicketState, models::kTicketNew);
  EXPECT_EQ(row->LockState, models::kLockUnknown);
  EXPECT_EQ(row->LastSyncTime, kNow - 600);
  EXPECT_EQ(row->JobCard, "JC-9");
  EXPECT_TRUE(store().ScheduleOptionsOf(row->ID)->empty());
  auto k = cached();
  ASSERT_TRUE(k);
  EXPECT_FALSE(k->Tags);
  EXPECT_EQ(lockTicketLookUps(), 1);

  // Live or soft-deleted, an existing row stops the schedule; the look-up is logged each time.
  change().handleSchedule(ApprovedSchedule(), groups_);
  ASSERT_TRUE(store().SoftDeleteLockTicket(row->ID, clock_.Now()));
  change().handleSchedule(ApprovedSchedule(), groups_);
  EXPECT_EQ(lockTicketLookUps(), 2);
  EXPECT_TRUE(ticket()->DeletedAt);
  EXPECT_TRUE(cases_.TakeCalls().empty());
}

TEST_F(ScheduleHandlerTest, ChangeModeKeepsHistoryTagsUntilTheRowIsADayOld) {
  models::TicketKeyholder row{.ID = "U", .FirstName = "Old", .Tags = "x,y"};
  ASSERT_TRUE(store().UpsertKeyholder(row, clock_.Now() - 86400s));
  change().handleSchedule(ApprovedSchedule("T1"), groups_);
  EXPECT_EQ(cached()->Tags, "x,y");
  EXPECT_EQ(platform_.keyholderLookups, 0);

  clock_.SetSeconds(kNow + 1);
  change().handleSchedule(ApprovedSchedule("T2"), groups_);
  EXPECT_EQ(platform_.keyholderLookups, 1);
  EXPECT_FALSE(cached()->Tags);

  platform_.keyholders.clear();
  clock_.SetSeconds(kNow + 200000);
  log_.Clear();
  change().handleSchedule(ApprovedSchedule("T3"), groups_);
  EXPECT_EQ(log_.WithMessage("Failed to retrieve keyholder information for [U]").size(), 1u);
  EXPECT_FALSE(ticket("T3"));
}

}  // namespace
}  // namespace quarn_ticketd::handlers
