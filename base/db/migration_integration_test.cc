/*
 * Runs performMigration against a real MySQL test server. Each test gets its own database name,
 * and the fixture keeps everything written to `out` and every string handed to road.open. Because
 * the engine is "mysql", the configured string passed in must never be used. The first test checks
 * the printed line, the echoed names, the opened string, the table and a second run that changes
 * nothing. The second test shows that a name the server refuses ends with status 2 before any
 * open. TearDown drops the database whether or not the road made it.
 */
#include "base/db/migration.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/db/schema.h"
#include "tests/support/mysql_database.h"
#include "tests/support/printed.h"
#include "tests/support/servers.h"

namespace base::db {
namespace {

// Both connection strings are completed with this list, which is why every expected string here
// ends in "?&charset=utf8&parseTime=True&loc=Local".
constexpr DsnAppend kCompletion[] = {{"?", "?"},
                                     {"charset", "&charset=utf8"},
                                     {"parseTime=True", "&parseTime=True"},
                                     {"loc=Local", "&loc=Local"}};

// The road against the test server with a database name of the test's own, dropped at the
// end whether the road made it or not.
class MigrationMySqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = test_support::MySql();
    ASSERT_TRUE(server) << server.error().Text();
    server_ = *server;
    // A fresh name per test means no run sees a database left by another one.
    database_ = test_support::UniqueName("quarn_test_migration");
  }
  void TearDown() override {
    auto admin = test_support::ConnectMySql(server_);
    ASSERT_TRUE(admin) << admin.error().Text();
    // The name is quoted as an identifier, and IF EXISTS lets teardown pass when the road never
    // made the database, as with the refused name.
    const std::string drop = "DROP DATABASE IF EXISTS " + QuoteIdentifier(database_);
    EXPECT_EQ(mysql_query(admin->get(), drop.c_str()), 0) << mysql_error(admin->get());
  }

  MigrationEnd migrate(std::string_view database) {
    const MigrationRoad road{
        .database = database,
        .completion = kCompletion,
        .echoDatabases = echo_,
        .open = [&](std::string_view dsn) -> Result<Database> {
          // Every string reaching open is recorded, so a test can tell whether the road got that
          // far and with which string.
          opened_.emplace_back(dsn);
          return OpenMySql(dsn);
        },
        .tables = [&](Database& db) -> MigrationEnd {
          // IF NOT EXISTS lets the second run in the same database succeed. A failure ends with
          // status 1, so it cannot be confused with the road's own status 2.
          auto made = db.Exec("CREATE TABLE IF NOT EXISTS message (id CHAR(36) PRIMARY KEY)");
          if (!made) return {.status = 1, .message = made.error().Text()};
          return {};
        },
    };
    const MigrationAccount account{.username = server_.user,
                                   .password = server_.password,
                                   .host = server_.host,
                                   .port = server_.port};
    MigrationEnd end;
    printed_ = test_support::PrintedBy([&](std::FILE* out) {
      // This configured string names another host and database; the recorded open string proves
      // the account's string was used instead.
      end = performMigration("ignored:pw@tcp(10.0.0.1:1)/other", "mysql", account, road, out);
    });
    return end;
  }

  // The lines printed after the "DSN:" line.
  std::vector<std::string> echoed() const {
    std::vector<std::string> lines;
    // Skips the first line, the "DSN:" line. Each later newline closes one echoed name, and text
    // after the last newline is not returned.
    size_t start = printed_.find('\n') + 1;
    for (size_t end; (end = printed_.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(printed_.substr(start, end - start));
    }
    return lines;
  }
  bool echoedName(const std::string& name) const {
    for (const std::string& line : echoed()) {
      if (line == name) return true;
    }
    return false;
  }

  test_support::MySqlServer server_;
  std::string database_;
  bool echo_ = true;
  std::vector<std::string> opened_;
  std::string printed_;
};

TEST_F(MigrationMySqlTest, MakesTheDatabaseOnceAndTheTablesInIt) {
  ASSERT_EQ(migrate(database_), MigrationEnd{});
  // The expected line has the user but no password, and nothing between "/" and the completion,
  // because the server string has no database.
  const std::string dsnLinePrinted =
      fmt::format("DSN: {}@tcp({}:{})/?&charset=utf8&parseTime=True&loc=Local\n", server_.user,
                  server_.host, server_.port);
  EXPECT_TRUE(printed_.starts_with(dsnLinePrinted)) << printed_;
  EXPECT_TRUE(echoedName("information_schema")) << printed_;
  // SHOW DATABASES runs before CREATE, so the new name cannot be among the names echoed on the
  // first run.
  EXPECT_FALSE(echoedName(database_)) << "listed before it was made";
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], fmt::format("{}:{}@tcp({}:{})/{}?&charset=utf8&parseTime=True&loc=Local",
                                    server_.user, server_.password, server_.host, server_.port,
                                    database_));
  // Skipped for an empty password, because an empty string is found in any text.
  if (!server_.password.empty()) {
    EXPECT_EQ(printed_.find(server_.password), std::string::npos);
  }

  // Reopens with the exact recorded string to show that the table landed in the road's database.
  auto db = OpenMySql(opened_[0]);
  ASSERT_TRUE(db) << db.error().Text();
  auto exists = TableExists(*db, "message");
  ASSERT_TRUE(exists) << exists.error().Text();
  EXPECT_TRUE(*exists);

  // A second run finds the database and makes nothing new; without the echo it prints the
  // "DSN:" line only.
  echo_ = false;
  ASSERT_EQ(migrate(database_), MigrationEnd{});
  // On the second run the name is already listed, so nothing is created, and with the echo off
  // only the "DSN:" line is printed.
  EXPECT_EQ(printed_, dsnLinePrinted);
  auto names = ListDatabases(*db);
  ASSERT_TRUE(names) << names.error().Text();
  // Exactly one entry: the second run made no duplicate.
  EXPECT_EQ(std::ranges::count(*names, database_), 1);
}

TEST_F(MigrationMySqlTest, ADatabaseTheServerRefusesEndsWithItsErrorText) {
  // Longer than the 64 characters a database name may have.
  const std::string tooLong(80, 'x');
  const MigrationEnd end = migrate(tooLong);
  // The refusal comes from CREATE DATABASE, so the message is the server's own text and road.open
  // is never reached.
  EXPECT_EQ(end.status, 2);
  EXPECT_TRUE(end.message.starts_with("Incorrect database name")) << end.message;
  EXPECT_TRUE(opened_.empty());
}

}  // namespace
}  // namespace base::db
