// The schema step on a real MariaDB: a fresh database, a second run, and a table an older
// release made.

#include "tessard/db/message_table.h"

#include <gtest/gtest.h>

#include "base/db/schema.h"
#include "tessard/config/mysql_dsn.h"
#include "tessard/db/database_handle.h"
#include "tessard/db/message_schema_for_test.h"
#include "tests/support/mysql_database.h"

namespace tessard::db {
namespace {

// Each test gets a fresh database and a pool of two connections. Nothing is migrated in SetUp, so
// each test sets up its own starting table.
class TessardMigration : public test_support::MySqlDatabaseTest {
 protected:
  void SetUp() override {
    MySqlDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    auto db = createDatabaseHandle(config::UpdateMySQLDSN(Database().Dsn()), kEngineMySql,
                                   {.connections = 2});
    ASSERT_TRUE(db) << db.error().Text();
    db_.emplace(std::move(*db));
  }
  void TearDown() override { db_.reset(); }

  base::db::Database& db() { return *db_; }

  void expectFullSchema() { ExpectMessageSchema(db()); }


  std::optional<base::db::Database> db_;
};

TEST_F(TessardMigration, FreshDatabaseGetsEveryColumnAndBothIndexes) {
  ASSERT_TRUE(migrateMessageTable(db()));
  expectFullSchema();
  auto columns = base::db::TableColumns(db(), kMessageTable);
  ASSERT_TRUE(columns);
  std::vector<std::string> order;
  for (const auto& c : *columns) order.push_back(c.name);
  // The columns come out in the order of the column list, because the CREATE statement lists them
  // in that order.
  EXPECT_EQ(order, (std::vector<std::string>{"id", "created_at", "updated_at", "deleted_at",
                                             "serial", "type", "message_type", "topic", "state",
                                             "message_received", "quarn_message", "fault_code",
                                             "completed_at"}));
  // A row that names no message type gets the column's default.
  ASSERT_TRUE(db().Exec("INSERT INTO message (id, state) VALUES (?, ?)", {"a", 2}));
  EXPECT_EQ(db().QueryRow("SELECT message_type FROM message")->Text("message_type").value(), "bsp");

  // A second run finds nothing to do.
  ASSERT_TRUE(migrateMessageTable(db()));
  expectFullSchema();
}

TEST_F(TessardMigration, OlderTableIsBroughtToTheSchemaWithItsRowKept) {
  // This table has topic as varchar(32), has no completed_at and has no idx_state, so the
  // migration has to widen one column, add one column and add one index.
  ASSERT_TRUE(db().Exec(
      "CREATE TABLE message (id char(36) NOT NULL PRIMARY KEY, created_at datetime(3) NULL, "
      "updated_at datetime(3) NULL, deleted_at datetime(3) NULL, serial longtext, type longtext, "
      "message_type varchar(16) DEFAULT 'bsp', topic varchar(32), state int, "
      "message_received varbinary(4096), quarn_message varbinary(4096), fault_code varchar(128), "
      "KEY idx_message_deleted_at (deleted_at))"));
  // The payload holds a NUL byte and a high byte and is bound as bytes, so the check afterwards
  // shows it came through the type change unchanged.
  const std::string payload("\x01\x00\xfe", 3);
  ASSERT_TRUE(db().Exec("INSERT INTO message (id, serial, topic, state, message_received) "
                        "VALUES (?, ?, ?, ?, ?)",
                        {"row-1", "8632", "iot/up/s/8632", 8, base::db::Bytes(payload)}));

  auto migrated = migrateMessageTable(db());
  ASSERT_TRUE(migrated) << migrated.error().Text();
  expectFullSchema();

  auto row = db().QueryRow("SELECT serial, topic, state, message_received, completed_at FROM message");
  ASSERT_TRUE(row) << row.error().Text();
  EXPECT_EQ(row->Text("serial").value(), "8632");
  EXPECT_EQ(row->Text("topic").value(), "iot/up/s/8632");
  EXPECT_EQ(row->Int("state").value(), 8);
  EXPECT_EQ(row->Bytes("message_received").value(), payload);
  // The column that was added takes NULL in the existing row.
  EXPECT_TRUE(row->IsNull("completed_at").value());
  // The widened column takes what the old one refused.
  EXPECT_TRUE(db().Exec("UPDATE message SET topic = ?", {std::string(64, 't')}));
}

}  // namespace
}  // namespace tessard::db
