#include "quarn-ticketd/handlers/log/log_pass.h"

#include <cmath>

#include <gtest/gtest.h>

#include "quarn-ticketd/handlers/gauges.h"
#include "quarn-ticketd/handlers/log/log_handler.h"
#include "quarn-ticketd/handlers/log/log_test_fixture.h"

namespace quarn_ticketd::handlers {
namespace {

using testing::kNow;

class LogPassTest : public testing::LogHandlerTest {
 protected:
  void addTickets(int count) {
    auto tx = db().Begin();
    ASSERT_TRUE(tx);
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(tx->Exec(
          "INSERT INTO `lock_ticket` (`created_at`, `updated_at`, `transaction_id`, `user_id`, "
          "`ticket_id`, `end`, `last_sync_time`, `lock_state`, `lock_id`) "
          "VALUES (?, ?, ?, 'U', 'case', ?, 0, 'UNKNOWN', 'L')",
          {clock_.Now(), clock_.Now(), fmt::format("T{}", i), kNow + 3600}));
    }
    ASSERT_TRUE(tx->Commit());
  }
};

TEST_F(LogPassTest, EveryTicketGoesToExactlyOneWorker) {
  addTickets(2500);
  platform_.throwFor = "T1234";
  gaugeEventLogsTimesTook->Set(0.5);
  EventLogHandler(store(), cases_, platform_, 4, clock_).CheckLogs();

  ASSERT_EQ(platform_.scheduleLookups.size(), 2500u);
  for (const auto& [key, count] : platform_.scheduleLookups) {
    ASSERT_EQ(count, 1) << std::get<0>(key);
  }
  // The throwing ticket cost only itself: every other one asked for its events.
  EXPECT_EQ(platform_.eventQueries.size(), 2499u);
  EXPECT_EQ(log_.WithMessage("Failed to check lock ticket [T1234-L-U]. [injected]").size(), 1u);
  const double took = gaugeEventLogsTimesTook->Value();
  EXPECT_EQ(took, std::floor(took));
}

TEST_F(LogPassTest, AWorkerCountBelowOneRunsOneWorker) {
  addTickets(3);
  for (int count : {0, -5}) {
    SCOPED_TRACE(count);
    platform_.scheduleLookups.clear();
    EventLogHandler(store(), cases_, platform_, count, clock_).CheckLogs();
    EXPECT_EQ(platform_.scheduleLookups.size(), 3u);
  }
}

TEST_F(LogPassTest, ReadsPagesUntilOneIsShort) {
  const struct Case {
    int tickets;
    int pageReads;
  } cases[] = {{2000, 3}, {2500, 3}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tickets);
    ASSERT_TRUE(db().Exec("DELETE FROM `lock_ticket`"));
    addTickets(c.tickets);
    models::Store logged(db().Debug());  // logs every statement
    (void)TakeLog();
    std::atomic<int> seen = 0;
    RunLogPass(logged, models::PageJoin::kLock, 3, [&](models::LockTicket) { ++seen; });
    EXPECT_EQ(seen, c.tickets);
    int reads = 0;
    for (const std::string& line : TakeLog()) reads += line.find("LIMIT ? OFFSET ?") != std::string::npos;
    EXPECT_EQ(reads, c.pageReads);
  }
}

}  // namespace
}  // namespace quarn_ticketd::handlers
