#include <mysql.h>

#include <gtest/gtest.h>

#include "quarn-ticketd/handlers/log/log_handler.h"
#include "quarn-ticketd/handlers/log/log_test_fixture.h"

namespace quarn_ticketd::handlers {
namespace {

using testing::kNow;

class LogHandlerMySqlTest : public testing::LogHandlerTest {
 protected:
  LogHandlerMySqlTest() : LogHandlerTest(base::db::Engine::kMySql) {}

  // Ends every connection of the test's account but `keep`, as a server restart would.
  void killConnections() {
    auto admin = test_support::ConnectMySql(mysql().Server());
    ASSERT_TRUE(admin) << admin.error().Text();
    const std::string list = fmt::format(
        "SELECT id FROM information_schema.processlist WHERE db = '{}' AND id <> CONNECTION_ID()",
        mysql().Name());
    ASSERT_EQ(mysql_real_query(admin->get(), list.data(), list.size()), 0);
    MYSQL_RES* result = mysql_store_result(admin->get());
    ASSERT_NE(result, nullptr);
    std::vector<std::string> ids;
    while (MYSQL_ROW r = mysql_fetch_row(result)) ids.emplace_back(r[0]);
    mysql_free_result(result);
    ASSERT_FALSE(ids.empty());
    for (const std::string& id : ids) {
      const std::string kill = "KILL " + id;
      (void)mysql_real_query(admin->get(), kill.data(), kill.size());
    }
  }
};

TEST_F(LogHandlerMySqlTest, APassOfFourWorkersSurvivesKilledConnections) {
  constexpr int kTickets = 300;
  for (int i = 0; i < kTickets; ++i) addTicket(fmt::format("T{}", i), kNow + 3600);
  addEvent(2, 100);
  killConnections();
  ASSERT_FALSE(HasFatalFailure());

  EventLogHandler(store(), cases_, platform_, 4, clock_).CheckLogs();

  ASSERT_EQ(platform_.scheduleLookups.size(), static_cast<size_t>(kTickets));
  for (const auto& [key, count] : platform_.scheduleLookups) ASSERT_EQ(count, 1);
  // Every ticket saw the opening and was written back.
  auto opened = db().QueryRow(
      "SELECT COUNT(*) AS n FROM `lock_ticket` WHERE `lock_state` = 'OPEN' AND "
      "`last_sync_time` = 101 AND `ticket_state` = 1");
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(opened->Int("n").value(), kTickets);
}

}  // namespace
}  // namespace quarn_ticketd::handlers
