#include "quarn-ticketd/migration.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/db/database.h"
#include "tests/support/printed.h"
#include "tests/support/temp_folder.h"

namespace quarn_ticketd {
namespace {

using base::db::MigrationAccount;
using base::db::MigrationEnd;

// Runs the migration in a fresh working directory and keeps what it wrote to standard
// output.
class MigrationRoadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(working_.Path().empty()); }

  MigrationEnd migrate(std::string_view engine, const MigrationAccount& account) {
    MigrationEnd end;
    printed_ = test_support::PrintedBy([&](std::FILE* out) {
      end = performMigration("nobody:secret@tcp(10.0.0.1:1)/x", engine, account, out);
    });
    return end;
  }

  test_support::WorkingFolder working_{"quarn-migration"};
  std::string printed_;
};

TEST_F(MigrationRoadTest, AnyEngineButMySqlMakesTheTablesInTestDb) {
  for (const char* engine : {"sqlite", "MySQL", ""}) {
    SCOPED_TRACE(engine);
    EXPECT_EQ(migrate(engine, {"root", "pw", "127.0.0.1", 1}), MigrationEnd{});
    EXPECT_EQ(printed_, "");
    auto db = base::db::OpenSqlite("test.db");
    ASSERT_TRUE(db) << db.error().Text();
    auto tables = db->Query(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY name");
    ASSERT_TRUE(tables) << tables.error().Text();
    std::string names;
    for (const auto& row : *tables) names += *row.Text("name") + " ";
    EXPECT_EQ(names, "active_lock last_sync lock_ticket schedule_option ticket_keyholder ");
  }
}

TEST_F(MigrationRoadTest, UnreachableServerEndsWithStatusTwoAndNoPassword) {
  // Port 1 on loopback: nothing listens there, so the connection is refused at once.
  const MigrationEnd end = migrate("mysql", {"root", "hunter2", "127.0.0.1", 1});
  EXPECT_EQ(end.status, 2);
  EXPECT_TRUE(end.message.starts_with("Failed to retrieve databases. [")) << end.message;
  EXPECT_EQ(end.message.find("hunter2"), std::string::npos);
  EXPECT_EQ(printed_, "DSN: root@tcp(127.0.0.1:1)/?&charset=utf8&parseTime=True&loc=Local\n");
  EXPECT_FALSE(std::filesystem::exists("test.db"));
}

}  // namespace
}  // namespace quarn_ticketd
