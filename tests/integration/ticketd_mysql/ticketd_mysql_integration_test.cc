// quarn-ticketd run whole on MariaDB: the migration road, which always works on the database
// quarn_ticketd with the account of the command line, and the road of a schedule.

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/integration/ticketd/ticketd_daemon.h"
#include "tests/integration/ticketd/ticketd_scenarios.h"
#include "tests/support/mysql_database.h"
#include "tests/support/servers.h"

namespace ticketd_tests {
namespace {

constexpr std::string_view kSystemSocket = "/var/lib/mysql/mysql.sock";
constexpr std::string_view kParams = "?&charset=utf8&parseTime=True&loc=Local";

class TicketdMySqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto admin = test_support::MySqlAdmin::Connect();
    ASSERT_TRUE(admin) << admin.error().Text();
    admin_.emplace(std::move(*admin));
    server_ = admin_->Server();
    // The migration's database is fixed; every test starts without it.
    exec("DROP DATABASE IF EXISTS quarn_ticketd");
    const auto started = d_.StartPeers();
    ASSERT_TRUE(started) << started.error().Text();
  }
  void TearDown() override {
    d_.Stop();
    if (admin_) exec("DROP DATABASE IF EXISTS quarn_ticketd");
  }

  void exec(const std::string& sql) {
    const auto done = admin_->Exec(sql);
    ASSERT_TRUE(done) << done.error().Text();
  }
  // What a read gave, or nothing (with a test failure).
  static std::vector<std::string> rows(base::Result<std::vector<std::string>> read) {
    if (read) return std::move(*read);
    ADD_FAILURE() << read.error().Text();
    return {};
  }
  // The first column of every row of `sql`.
  std::vector<std::string> column(const std::string& sql) { return rows(admin_->Column(sql)); }
  std::string tables() {
    std::string names;
    for (const auto& t : rows(admin_->Tables("quarn_ticketd"))) {
      names += (names.empty() ? "" : " ") + t;
    }
    return names;
  }
  // Every column and index of the daemon's tables, to tell whether a run changed anything.
  std::vector<std::string> schema() { return rows(admin_->Schema("quarn_ticketd")); }

  std::vector<std::string> migrateArgs(const std::string& host, int port,
                                       const std::string& user, const std::string& password) {
    return {"-migrate", "-format", "json", "-username", user, "-password", password,
            "-host", host, "-port", std::to_string(port)};
  }
  // The configured string names another database and account: the migration ignores both.
  void writeMySqlEnv() {
    d_.WriteEnv({{"TICKETD_DATABASE_ENGINE", "mysql"},
                 {"TICKETD_DATABASE_URL",
                  fmt::format("nobody:nopw@tcp(127.0.0.1:{})/other_db", server_.port)}});
  }
  // What the migration printed, less the records of statements slower than the statement
  // log's threshold: a loaded machine may well print some while the tables are made.
  std::string printed() const {
    std::string kept;
    const std::string out = d_.Stdout();
    for (size_t start = 0; start < out.size();) {
      size_t end = out.find('\n', start);
      end = end == std::string::npos ? out.size() : end + 1;
      const std::string_view line(out.data() + start, end - start);
      if (line.find(" SLOW SQL >= ") == std::string_view::npos) kept.append(line);
      start = end;
    }
    return kept;
  }
  void expectNoPassword() {
    if (server_.password.empty()) return;
    EXPECT_EQ(d_.Stdout().find(server_.password), std::string::npos);
    EXPECT_EQ(d_.Stderr().find(server_.password), std::string::npos);
  }

  test_support::MySqlServer server_;
  std::optional<test_support::MySqlAdmin> admin_;
  TicketdDaemon d_;
};

TEST_F(TicketdMySqlTest, MigrationMakesQuarnTicketdWithTheFlagAccount) {
  writeMySqlEnv();
  const auto args = migrateArgs("127.0.0.1", server_.port, server_.user, server_.password);
  ASSERT_EQ(d_.Run(args), 0) << d_.Stderr();
  EXPECT_EQ(printed(), fmt::format("DSN: {}@tcp(127.0.0.1:{})/{}\n", server_.user,
                                   server_.port, kParams));
  expectNoPassword();
  EXPECT_EQ(d_.RecordsWith("Done migrating database.").size(), 1u) << d_.Stderr();
  EXPECT_EQ(tables(), "active_lock last_sync lock_ticket schedule_option ticket_keyholder");
  EXPECT_TRUE(column("SHOW DATABASES LIKE 'other_db'").empty());

  // A second run finds the database and the tables and changes nothing.
  const auto before = schema();
  ASSERT_EQ(d_.Run(args), 0) << d_.Stderr();
  EXPECT_EQ(schema(), before);
  EXPECT_TRUE(d_.Platform().Requests().empty());
  EXPECT_TRUE(d_.Cases().Requests().empty());
}

TEST_F(TicketdMySqlTest, LocalhostGoesThroughTheSocketAndIgnoresThePort) {
  std::error_code ec;
  const auto linked = std::filesystem::canonical(kSystemSocket, ec);
  ASSERT_FALSE(ec) << kSystemSocket << " is not there: scripts/test-servers links it to the "
                   << "test server's socket (TEST_MYSQL_SOCKET) when the path is free";
  ASSERT_FALSE(server_.socket.empty()) << "TEST_MYSQL_SOCKET is not set";
  ASSERT_EQ(linked, std::filesystem::canonical(server_.socket, ec))
      << kSystemSocket << " belongs to another server than TEST_MYSQL_SOCKET";
  writeMySqlEnv();
  ASSERT_EQ(d_.Run(migrateArgs("localhost", 1, server_.user, server_.password)), 0)
      << d_.Stderr();
  EXPECT_EQ(printed(), fmt::format("DSN: {}@unix(/var/lib/mysql/mysql.sock)/{}\n",
                                   server_.user, kParams));
  EXPECT_EQ(tables(), "active_lock last_sync lock_ticket schedule_option ticket_keyholder");
}

TEST_F(TicketdMySqlTest, FailuresOfTheMigration) {
  struct Case {
    std::string name;
    std::string setUp;  // run on the server first; "" for nothing
    int port;           // 0: the server's
    int status;
    std::string stderrHas;
  } cases[] = {
      {"no server on that port", "", 1, 2, "\nFailed to retrieve databases. ["},
      // A view where a table belongs: the tables cannot be made, and the migration must not
      // report success.
      {"the tables cannot be made",
       "CREATE VIEW quarn_ticketd.active_lock AS SELECT 1 AS lock_id", 0, 1,
       "Failed to migrate tables. ["},
  };
  writeMySqlEnv();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DROP DATABASE IF EXISTS quarn_ticketd");
    if (!c.setUp.empty()) {
      exec("CREATE DATABASE quarn_ticketd");
      exec(c.setUp);
    }
    const int port = c.port == 0 ? server_.port : c.port;
    EXPECT_EQ(d_.Run(migrateArgs("127.0.0.1", port, server_.user, server_.password)), c.status);
    EXPECT_NE(d_.Stderr().find(c.stderrHas), std::string::npos) << d_.Stderr();
    EXPECT_TRUE(d_.RecordsWith("Done migrating database.").empty());
    expectNoPassword();
  }
}

TEST_F(TicketdMySqlTest, ASecondDaemonOnTheDatabaseIsRefused) {
  d_.WriteEnv({{"TICKETD_DATABASE_ENGINE", "mysql"}});
  ASSERT_EQ(d_.Run(migrateArgs("127.0.0.1", server_.port, server_.user, server_.password)), 0)
      << d_.Stderr();
  const std::map<std::string, std::string> env = {
      {"TICKETD_DATABASE_ENGINE", "mysql"},
      {"TICKETD_DATABASE_URL", fmt::format("{}:{}@tcp(127.0.0.1:{})/quarn_ticketd{}",
                                           server_.user, server_.password, server_.port,
                                           kParams)}};
  d_.WriteEnv(env);
  ASSERT_TRUE(d_.Start({"-check-period", "1s", "-format", "json"}));
  ASSERT_TRUE(d_.WaitForWalks(1)) << d_.Stderr();

  TicketdDaemon second;
  ASSERT_TRUE(second.StartPeers());
  second.WriteEnv(env);
  EXPECT_EQ(second.Run({"-format", "json"}), 2);
  EXPECT_NE(second.Stderr().find("\nthe database quarn_ticketd is in use by another "
                                 "quarn-ticketd\n"),
            std::string::npos)
      << second.Stderr();
  EXPECT_TRUE(second.Platform().Requests().empty());
  EXPECT_TRUE(second.Cases().Requests().empty());
  EXPECT_TRUE(d_.Running());
}

TEST_F(TicketdMySqlTest, HistoryModeRoadOfOneSchedule) {
  // The daemon's own database is the migration's, made the way an operator makes it.
  d_.WriteEnv({{"TICKETD_DATABASE_ENGINE", "mysql"}});
  ASSERT_EQ(d_.Run(migrateArgs("127.0.0.1", server_.port, server_.user, server_.password)), 0)
      << d_.Stderr();
  const int64_t now = std::time(nullptr);
  AddScheduleWithTwoEvents(d_.Platform(), now);
  d_.WriteEnv({{"TICKETD_DATABASE_ENGINE", "mysql"},
               {"TICKETD_DATABASE_URL",
                fmt::format("{}:{}@tcp(127.0.0.1:{})/quarn_ticketd{}", server_.user,
                            server_.password, server_.port, kParams)}});
  ExpectHistoryRoad(d_, [&] {
    const auto v = column("SELECT last_check_time FROM quarn_ticketd.last_sync WHERE id = 1");
    return v.empty() ? int64_t{-1} : std::stoll(v[0]);
  });
}

}  // namespace
}  // namespace ticketd_tests
