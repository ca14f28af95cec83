// tessard -migrate run whole on MariaDB. The migration always works on the database
// "tessard", so this executable holds the lock mysql_tessard, and each test drops that
// database before and after it runs.

#include <unistd.h>

#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/db/database.h"
#include "base/db/schema.h"
#include "tessard/db/message_schema_for_test.h"
#include "tessard/db/message_table.h"
#include "tests/integration/tessard/tessard_daemon.h"
#include "tests/support/mysql_database.h"

namespace tessard_tests {
namespace {

class TessardMigration : public testing::Test {
 protected:
  void SetUp() override {
    auto server = test_support::MySql();
    ASSERT_TRUE(server) << server.error().Text();
    server_ = *server;
    dropTessard();
  }
  void TearDown() override {
    db_.reset();
    dropTessard();
  }

  void dropTessard() {
    auto admin = test_support::ConnectMySql(server_);
    ASSERT_TRUE(admin) << admin.error().Text();
    ASSERT_EQ(mysql_query(admin->get(), "DROP DATABASE IF EXISTS tessard"), 0)
        << mysql_error(admin->get());
  }

  // The database "tessard" as the test account sees it.
  base::db::Database& tessard() {
    if (!db_) {
      auto db = base::db::OpenMySql(DatabaseUrl(server_, "tessard"));
      EXPECT_TRUE(db) << db.error().Text();
      db_.emplace(std::move(*db));
    }
    return *db_;
  }

  void expectFullSchema() { tessard::db::ExpectMessageSchema(tessard()); }


  // Runs the migration with the test account; its status.
  int migrate(TessardDaemon& d, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = MigrateArgs(server_);
    args.insert(args.end(), extra.begin(), extra.end());
    return d.Run(args);
  }

  test_support::MySqlServer server_;
  std::optional<base::db::Database> db_;
};

TEST_F(TessardMigration, MakesTheDatabaseAndTheTableThenFindsNothingToDo) {
  TessardDaemon d;
  d.WriteEnv({{"APP_DEBUG_FORMAT", "json"}});
  ASSERT_EQ(migrate(d), 0) << d.Stderr();
  const std::string out = d.Stdout();
  EXPECT_TRUE(out.starts_with(fmt::format(
      "DSN: {}@tcp({}:{})/?&charset=utf8&parseTime=True&loc=Local\n", server_.user,
      server_.host, server_.port)))
      << out;
  EXPECT_NE(out.find("\ninformation_schema\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\ntessard\n"), std::string::npos) << "listed before it was made";
  if (!server_.password.empty()) {
    EXPECT_EQ(out.find(server_.password), std::string::npos);
    EXPECT_EQ(d.Stderr().find(server_.password), std::string::npos);
  }
  EXPECT_EQ(d.RecordsWith("Started migrating database.").size(), 1u);
  ASSERT_EQ(d.RecordsWith("Done migrating database.").size(), 1u) << d.Stderr();
  EXPECT_EQ(d.RecordsWith("Done migrating database.")[0]["module"], "migration");
  expectFullSchema();

  ASSERT_TRUE(tessard().Exec("INSERT INTO message (id, state) VALUES ('kept', 8)"));
  TessardDaemon again;
  ASSERT_EQ(migrate(again, {"-mode", "ota"}), 0) << again.Stderr();  // migrates and ends
  EXPECT_NE(again.Stdout().find("\ntessard\n"), std::string::npos) << again.Stdout();
  expectFullSchema();
  EXPECT_EQ(tessard().QueryRow("SELECT COUNT(*) AS n FROM message")->Int("n").value(), 1);
}

TEST_F(TessardMigration, OlderTableIsBroughtToTheSchemaWithItsRowKept) {
  {
    auto admin = test_support::ConnectMySql(server_);
    ASSERT_TRUE(admin);
    ASSERT_EQ(mysql_query(admin->get(), "CREATE DATABASE tessard"), 0);
  }
  ASSERT_TRUE(tessard().Exec(
      "CREATE TABLE message (id char(36) NOT NULL PRIMARY KEY, created_at datetime(3) NULL, "
      "updated_at datetime(3) NULL, deleted_at datetime(3) NULL, serial longtext, type longtext, "
      "message_type varchar(16) DEFAULT 'bsp', topic varchar(32), state int, "
      "message_received varbinary(4096), quarn_message varbinary(4096), fault_code varchar(128), "
      "KEY idx_message_deleted_at (deleted_at))"));
  ASSERT_TRUE(tessard().Exec("INSERT INTO message (id, topic, state) VALUES ('old', 'iot/up/a/1', 3)"));

  TessardDaemon d;
  ASSERT_EQ(migrate(d), 0) << d.Stderr();
  expectFullSchema();
  auto row = tessard().QueryRow("SELECT topic, state FROM message WHERE id = 'old'");
  ASSERT_TRUE(row) << row.error().Text();
  EXPECT_EQ(row->Text("topic").value(), "iot/up/a/1");
  EXPECT_EQ(row->Int("state").value(), 3);
}

TEST_F(TessardMigration, FailuresEndWithTheirStatusAndNoPassword) {
  const std::string wrong = "not-the-password-" + std::to_string(::getpid());
  TessardDaemon refused;
  EXPECT_EQ(refused.Run(MigrateArgs(server_, wrong)), 2);
  // After the log's "Started migrating database.", one plain line.
  EXPECT_NE(refused.Stderr().find("\nFailed to retrieve databases. ["), std::string::npos)
      << refused.Stderr();
  EXPECT_EQ(refused.Stderr().find(wrong), std::string::npos);
  EXPECT_EQ(refused.Stdout().find(wrong), std::string::npos);
  EXPECT_TRUE(refused.Stdout().starts_with("DSN: ")) << refused.Stdout();

  TessardDaemon unreachable;
  std::vector<std::string> args = MigrateArgs(server_);
  args[4] = "1";  // -port
  EXPECT_EQ(unreachable.Run(args), 2);
  EXPECT_NE(unreachable.Stderr().find("\nFailed to retrieve databases. ["), std::string::npos)
      << unreachable.Stderr();

  TessardDaemon otherEngine;
  EXPECT_EQ(otherEngine.Run(MigrateArgs(server_), {{"TESSARD_DATABASE_ENGINE", "MySQL"}}), 2);
  EXPECT_EQ(otherEngine.Stdout(), "");
  EXPECT_EQ(otherEngine.Stderr().substr(otherEngine.Stderr().rfind("failed")),
            "failed to connect database\n")
      << otherEngine.Stderr();
}

}  // namespace
}  // namespace tessard_tests
