// quarn-ticketd run whole, as an operator runs it, on SQLite: the command line, the
// start-up switches, the migration, a database that cannot be reached, the metrics endpoint
// and the road of a schedule in both ticket modes.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/db/database.h"
#include "tests/integration/ticketd/ticketd_daemon.h"
#include "tests/integration/ticketd/ticketd_scenarios.h"
#include "tests/support/wait.h"

namespace ticketd_tests {
namespace {

TEST(TicketdCommandLine, VersionReadsAndOpensNothing) {
  TicketdDaemon d;
  // No .env, and the default MySQL database of the settings is not asked for.
  EXPECT_EQ(d.Run({"-version", "-env", d.Dir() + "/missing.env"}), 0);
  EXPECT_EQ(d.Stdout(), "quarn-ticketd version: 0.7.3\nBuild date: 2025-02-04 08:38:00\n");
  EXPECT_EQ(d.Stderr(), "");
}

TEST(TicketdCommandLine, BadFlagsEndWithTheUsageAndStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"-no-such-flag"}, {"-check-period", "abc"}, {"-port", "x"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    TicketdDaemon d;
    EXPECT_EQ(d.Run(args), 2);
    EXPECT_NE(d.Stderr().find("Usage of quarn-ticketd:"), std::string::npos) << d.Stderr();
    EXPECT_EQ(d.Stdout(), "");
  }
}

class TicketdSqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto started = d_.StartPeers();
    ASSERT_TRUE(started) << started.error().Text();
  }

  TicketdDaemon d_;
};

TEST(TicketdStartUp, Switches) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> settings;
    std::vector<std::string> args;
    bool json;        // every line is a JSON record
    bool debug;       // debug records are written
    bool app;         // records after the set-up carry "app"
    std::string mode, provider;
    bool formLogin;
  } cases[] = {
      {"defaults, in JSON", {}, {"-format", "json"}, true, false, true,
       "Tickets updated with full history", "Quarn using form authentication provider.", true},
      {"the setting's DEBUG wins over -level error", {{"APP_DEBUG_LEVEL", "DEBUG"}},
       {"-level", "error", "-format", "json"}, true, true, false,
       "Tickets updated with full history", "Quarn using form authentication provider.", true},
      {"-level trace is info", {}, {"-level", "trace", "-format", "JSON"}, true, false, true,
       "Tickets updated with full history", "Quarn using form authentication provider.", true},
      {"History with a capital H is the other mode", {{"APP_TICKET_MODE", "History"}},
       {"-format", "json"}, true, false, true, "Ticket updated on open and close only",
       "Quarn using form authentication provider.", true},
      {"basic", {{"APP_QUARN_LOGIN_PROVIDER", "basic"}}, {"-format", "json"}, true, false, true,
       "Tickets updated with full history", "Quarn using basic authentication provider.", false},
      {"the default format is the console layout", {}, {}, false, false, true, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TicketdDaemon d;
    const auto started = d.StartPeers();
    ASSERT_TRUE(started) << started.error().Text();
    std::map<std::string, std::string> all{{"TICKETD_DATABASE_ENGINE", "sqlite"}};
    for (const auto& [k, v] : c.settings) all[k] = v;
    d.WriteEnv(all);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-check-period", "1s"});
    ASSERT_TRUE(d.StartMigrated(args));
    ASSERT_TRUE(d.WaitForWalks(2)) << d.Stderr();
    d.Stop();

    const std::vector<nlohmann::json> records = d.Records();
    ASSERT_FALSE(records.empty()) << d.Stderr();
    // The first record comes before the settings: the logger's initial state.
    EXPECT_EQ(records[0]["message"], "quarn-ticketd\nVersion: [0.7.3] starting.");
    EXPECT_EQ(records[0]["level"], "info");
    EXPECT_TRUE(records[0]["time"].is_string());
    EXPECT_FALSE(records[0].contains("app"));
    const std::string err = d.Stderr();
    const auto lines = static_cast<size_t>(std::count(err.begin(), err.end(), '\n'));
    if (!c.json) {
      EXPECT_EQ(records.size(), 1u) << err;
      EXPECT_GT(lines, 1u);
      EXPECT_NE(err.find("app=quarn-ticketd"), std::string::npos) << err;
    } else {
      EXPECT_EQ(records.size(), lines) << err;
      bool sawDebug = false;
      for (size_t i = 1; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].dump());
        sawDebug = sawDebug || records[i]["level"] == "debug";
        EXPECT_EQ(records[i].contains("app"), c.app);
        EXPECT_TRUE(records[i]["time"].is_number_integer());
      }
      EXPECT_EQ(sawDebug, c.debug);
      for (const std::string& message : {c.mode, c.provider}) {
        const auto found = d.RecordsWith(message);
        ASSERT_EQ(found.size(), 1u) << message;
        EXPECT_EQ(found[0]["module"], "main");
        EXPECT_EQ(found[0]["level"], "info");
      }
    }
    EXPECT_EQ(d.Platform().RequestsTo("/quarnservice/login").empty(), !c.formLogin);
  }
}

TEST_F(TicketdSqliteTest, MigrationMakesTheFiveTablesAndTalksToNoOne) {
  d_.WriteEnv({{"TICKETD_DATABASE_ENGINE", "sqlite"}});
  EXPECT_EQ(d_.Run({"-migrate", "-format", "json"}), 0);
  EXPECT_EQ(d_.Stdout().find("DSN:"), std::string::npos) << d_.Stdout();
  for (const char* message : {"Started migrating database.", "Done migrating database."}) {
    const auto found = d_.RecordsWith(message);
    ASSERT_EQ(found.size(), 1u) << message << "\n" << d_.Stderr();
    EXPECT_EQ(found[0]["module"], "migration");
  }
  EXPECT_EQ(SqliteTables(d_.Dir()),
            "active_lock last_sync lock_ticket schedule_option ticket_keyholder");
  EXPECT_TRUE(d_.Platform().Requests().empty());
  EXPECT_TRUE(d_.Cases().Requests().empty());
}

TEST_F(TicketdSqliteTest, ADatabaseThatCannotServeEndsTheStartWithStatusTwo) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> settings;
    std::string line;  // on standard error
  } cases[] = {
      // Nothing listens on port 1 of loopback.
      {"unreachable server",
       {{"TICKETD_DATABASE_ENGINE", "mysql"},
        {"TICKETD_DATABASE_URL", "root:s3cr3t-pw@tcp(127.0.0.1:1)/quarn_ticketd"}},
       "\nfailed to connect database\n"},
      {"tables never migrated", {{"TICKETD_DATABASE_ENGINE", "sqlite"}},
       "\nfailed to read or create the sync cursor: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d_.WriteEnv(c.settings);
    EXPECT_EQ(d_.Run({"-format", "json"}), 2);
    EXPECT_NE(d_.Stderr().find(c.line), std::string::npos) << d_.Stderr();
    EXPECT_EQ(d_.Stderr().find("s3cr3t-pw"), std::string::npos);
    EXPECT_EQ(d_.Stdout().find("s3cr3t-pw"), std::string::npos);
  }
  EXPECT_TRUE(d_.Platform().Requests().empty());
  EXPECT_TRUE(d_.Cases().Requests().empty());
}

TEST_F(TicketdSqliteTest, AStoreThatCanOnlyBeReadIsRefusedAtStart) {
  d_.WriteEnv({{"TICKETD_DATABASE_ENGINE", "sqlite"}});
  ASSERT_EQ(d_.Run({"-migrate", "-format", "json"}), 0) << d_.Stderr();
  // Root writes whatever the mode says; an immutable file it cannot.
  const std::string db = d_.Dir() + "/test.db";
  ASSERT_EQ(std::system(("chattr +i " + db).c_str()), 0)
      << "chattr +i is needed to make a file that even root cannot write";
  const int status = d_.Run({"-format", "json"});
  ASSERT_EQ(std::system(("chattr -i " + db).c_str()), 0);
  EXPECT_EQ(status, 2);
  EXPECT_NE(d_.Stderr().find("\nfailed to connect database: database is read-only\n"),
            std::string::npos)
      << d_.Stderr();
  EXPECT_TRUE(d_.Platform().Requests().empty());
  EXPECT_TRUE(d_.Cases().Requests().empty());
}

TEST_F(TicketdSqliteTest, ACaseApiAwayWhileCatchingUpStillGivesTheScheduleOneCase) {
  d_.WriteEnv({{"TICKETD_DATABASE_ENGINE", "sqlite"}});
  ASSERT_EQ(d_.Run({"-migrate", "-format", "json"}), 0) << d_.Stderr();
  // Five hours behind: the catch-up walks run back to back, each meeting the schedule.
  const int64_t now = std::time(nullptr);
  {
    auto db = base::db::OpenSqlite(d_.Dir() + "/test.db");
    ASSERT_TRUE(db) << db.error().Text();
    ASSERT_TRUE(db->Exec("INSERT INTO last_sync (id, created_at, updated_at, last_check_time) "
                         "VALUES (1, '2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000', ?)",
                         {now - 5 * 3600}));
  }
  AddScheduleWithoutEvents(d_.Platform(), now);
  // The first six creations fail: more than the four a schedule has, all within one period.
  constexpr size_t kFailures = 6;
  for (size_t i = 0; i < kFailures; ++i) {
    d_.Cases().Enqueue(test_support::CaseApiPeer::Failed("unavailable", 500));
  }
  ASSERT_TRUE(d_.Start({"-check-period", "10s", "-format", "json"}));
  const auto posts = [&] {
    size_t n = 0;
    for (const auto& c : d_.Cases().Cases()) n += c.method == "POST";
    return n;
  };
  ASSERT_TRUE(test_support::WaitUntil([&] { return posts() == kFailures + 1; }))
      << posts() << " creations\n" << d_.Stderr();
  ASSERT_TRUE(test_support::WaitUntil([&] {
    auto db = base::db::OpenSqlite(d_.Dir() + "/test.db");
    if (!db) return false;
    auto row = db->QueryRow("SELECT ticket_id FROM lock_ticket WHERE transaction_id = ?",
                            {std::string(kUnusedTransaction)});
    return row && row->Text("ticket_id").value_or("") == "C-1";
  })) << d_.Stderr();
  const size_t walks = d_.Walks().size();
  ASSERT_TRUE(d_.WaitForWalks(walks + 1)) << d_.Stderr();
  EXPECT_EQ(posts(), kFailures + 1);  // one case, and no second
}

TEST_F(TicketdSqliteTest, ASecondDaemonOnTheStoreIsRefusedBeforeItAsksAnyone) {
  d_.WriteEnv({{"TICKETD_DATABASE_ENGINE", "sqlite"}});
  ASSERT_TRUE(d_.StartMigrated({"-check-period", "1s", "-format", "json"}));
  ASSERT_TRUE(d_.WaitForWalks(1)) << d_.Stderr();

  TicketdDaemon second;
  const auto started = second.StartPeers();
  ASSERT_TRUE(started) << started.error().Text();
  second.WriteEnv({{"TICKETD_DATABASE_ENGINE", "sqlite"}});
  // The same file, as for two daemons started in one folder.
  ASSERT_EQ(::link((d_.Dir() + "/test.db").c_str(), (second.Dir() + "/test.db").c_str()), 0);
  EXPECT_EQ(second.Run({"-format", "json"}), 2);
  EXPECT_NE(second.Stderr().find("\ntest.db is in use by another quarn-ticketd\n"),
            std::string::npos)
      << second.Stderr();
  EXPECT_TRUE(second.Platform().Requests().empty());
  EXPECT_TRUE(second.Cases().Requests().empty());
  EXPECT_TRUE(d_.Running());
}

TEST_F(TicketdSqliteTest, AStoreRemovedUnderTheDaemonEndsItWithinACycle) {
  d_.WriteEnv({{"TICKETD_DATABASE_ENGINE", "sqlite"}});
  ASSERT_TRUE(d_.StartMigrated({"-check-period", "1s", "-format", "json"}));
  ASSERT_TRUE(d_.WaitForWalks(1)) << d_.Stderr();
  for (const char* file : {"test.db", "test.db-wal", "test.db-shm"}) {
    ::unlink((d_.Dir() + "/" + file).c_str());
  }
  ASSERT_TRUE(test_support::WaitUntil([&] { return !d_.Running(); })) << d_.Stderr();
  EXPECT_EQ(d_.Stop(), 1);
  // A connection opened meanwhile makes a new, empty file: then the file was replaced.
  int fatal = 0;
  for (const auto& r : d_.Records()) {
    const std::string m = r.value("message", "");
    fatal += r.value("level", "") == "fatal" &&
             (m == "The store is no longer this daemon's: test.db was removed" ||
              m == "The store is no longer this daemon's: test.db was replaced by another file");
  }
  EXPECT_EQ(fatal, 1) << d_.Stderr();
}

TEST_F(TicketdSqliteTest, MetricsOnPort2112AndASecondDaemonRunsWithout) {
  d_.WriteEnv({{"TICKETD_DATABASE_ENGINE", "sqlite"}});
  ASSERT_TRUE(d_.StartMigrated({"-check-period", "1s", "-format", "json"}));
  ASSERT_TRUE(d_.WaitForWalks(1)) << d_.Stderr();

  httplib::Client client("127.0.0.1", 2112);
  std::string text;
  ASSERT_TRUE(test_support::WaitUntil([&] {
    auto answer = client.Get("/metrics");
    if (!answer || answer->status != 200) return false;
    text = answer->body;
    return true;
  })) << "nothing answers on port 2112";
  for (const char* line : {
           "# HELP quarn_ticketd_schedule_time Time in milliseconds it took check schedules.\n",
           "# TYPE quarn_ticketd_schedule_time gauge\n",
           "# HELP quarn_ticketd_log_handle_time Time in millisecons it took to check event "
           "logs.\n",
           "# TYPE quarn_ticketd_log_handle_time gauge\n",
           "# TYPE process_cpu_seconds_total counter\n",
           "# TYPE process_resident_memory_bytes gauge\n",
           "# TYPE process_open_fds gauge\n",
           "# TYPE process_start_time_seconds gauge\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }

  TicketdDaemon second;
  const auto started = second.StartPeers();
  ASSERT_TRUE(started) << started.error().Text();
  second.WriteEnv({{"TICKETD_DATABASE_ENGINE", "sqlite"}});
  ASSERT_TRUE(second.StartMigrated({"-check-period", "1s", "-format", "json"}));
  EXPECT_TRUE(second.WaitForWalks(3)) << second.Stderr();
  EXPECT_TRUE(second.Running());
  for (const auto& r : second.Records()) EXPECT_NE(r["level"], "error") << r.dump();
  EXPECT_TRUE(d_.Running());
}

TEST_F(TicketdSqliteTest, HistoryModeRoadOfOneSchedule) {
  const int64_t now = std::time(nullptr);
  AddScheduleWithTwoEvents(d_.Platform(), now);
  d_.WriteEnv({{"TICKETD_DATABASE_ENGINE", "sqlite"}});
  ASSERT_EQ(d_.Run({"-migrate"}), 0) << d_.Stderr();
  ExpectHistoryRoad(d_, [&] { return SqliteCursor(d_.Dir()); });
}

TEST_F(TicketdSqliteTest, OpenAndCloseModeRoadOfOneSchedule) {
  const int64_t now = std::time(nullptr);
  AddScheduleWithTwoEvents(d_.Platform(), now);
  AddScheduleWithoutEvents(d_.Platform(), now);
  d_.WriteEnv({{"TICKETD_DATABASE_ENGINE", "sqlite"}, {"APP_TICKET_MODE", "change"}});
  ASSERT_EQ(d_.Run({"-migrate"}), 0) << d_.Stderr();
  ExpectOpenAndCloseRoad(d_);
  // The unused schedule's row is dropped without a case.
  auto db = base::db::OpenSqlite(d_.Dir() + "/test.db");
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_TRUE(test_support::WaitUntil([&] {
    auto row = db->QueryRow("SELECT deleted_at IS NOT NULL AS gone FROM lock_ticket "
                            "WHERE transaction_id = ?", {std::string(kUnusedTransaction)});
    return row && row->Int("gone").value_or(0) == 1;
  })) << "the unused schedule's row was never dropped";
}

}  // namespace
}  // namespace ticketd_tests
