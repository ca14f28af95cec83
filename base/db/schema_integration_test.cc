// Add-only migrations and soft deletes on a real MariaDB and a real SQLite file.

#include "base/db/schema.h"

#include <gtest/gtest.h>

#include "base/db/test_fixtures.h"
#include "base/db/soft_delete.h"

namespace base::db {
namespace {

// Each test runs on the engine the test parameter picks; in every Pick the MariaDB text comes
// first and the SQLite one second, as the SQL in each pair shows.
class SchemaTest : public EngineTest {
 protected:
  // The table as an older release made it.
  void createFirstRelease() {
    // IF NOT EXISTS lets migrate() call this again on a table that already holds rows, leaving
    // them alone.
    auto made = db().Exec(Pick(
        "CREATE TABLE IF NOT EXISTS lock_ticket (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, "
        "transaction_id VARCHAR(36), user_id VARCHAR(36), lock_id VARCHAR(36))",
        "CREATE TABLE IF NOT EXISTS lock_ticket (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "transaction_id VARCHAR(36), user_id VARCHAR(36), lock_id VARCHAR(36))"));
    ASSERT_TRUE(made) << made.error().Text();
  }

  // What the current release's migration adds; the number of things it added.
  int migrate() {
    int added = 0;
    createFirstRelease();
    for (auto [column, definition] :
         {std::pair{"deleted_at", Pick("DATETIME(3) NULL", "DATETIME")},
          std::pair{"key_box_no", Pick("VARCHAR(16) NULL", "VARCHAR(16)")}}) {
      auto r = AddColumnIfMissing(db(), "lock_ticket", column, definition);
      EXPECT_TRUE(r) << r.error().Text();
      // Each Add*IfMissing call yields true only when it changed the schema, and value_or(false)
      // counts a failed call as nothing after the EXPECT above has reported it. On a first-release
      // table the sum is 4, for two columns and two indexes, and 0 on any later run.
      added += r.value_or(false);
    }
    // The unique index covers the triple without deleted_at, so a soft-deleted row still holds its
    // triple.
    for (const IndexSpec& index :
         {IndexSpec{"idx_transaction_member", {"transaction_id", "user_id", "lock_id"}, true},
          IndexSpec{"idx_lock_ticket_deleted_at", {"deleted_at"}, false}}) {
      auto r = AddIndexIfMissing(db(), "lock_ticket", index);
      EXPECT_TRUE(r) << r.error().Text();
      added += r.value_or(false);
    }
    return added;
  }
};

TEST_P(SchemaTest, AddOnlyMigrationRunsTwiceAndKeepsRows) {
  // The table must be absent before the first release makes it, so the migration below runs over
  // rows written before it.
  EXPECT_FALSE(TableExists(db(), "lock_ticket").value());
  createFirstRelease();
  ASSERT_TRUE(db().Exec("INSERT INTO lock_ticket (transaction_id, user_id, lock_id) VALUES (?, ?, ?)",
                        {"t1", "u1", "l1"}));
  // The first run adds 2 columns + 2 indexes = 4. The second finds all of them and adds 0, so
  // running it at every start does no harm.
  EXPECT_EQ(migrate(), 4);
  EXPECT_EQ(migrate(), 0);

  EXPECT_TRUE(TableExists(db(), "lock_ticket").value());
  auto columns = TableColumns(db(), "lock_ticket");
  ASSERT_TRUE(columns) << columns.error().Text();
  std::vector<std::string> names;
  for (const ColumnInfo& c : *columns) names.push_back(c.name);
  // Added columns come after the first release's, in the order migrate() adds them.
  EXPECT_EQ(names, (std::vector<std::string>{"id", "transaction_id", "user_id", "lock_id",
                                             "deleted_at", "key_box_no"}));
  // key_box_no, the last column, was added as nullable, so the old row needs no value for it.
  EXPECT_TRUE(columns->back().nullable);

  auto indexes = TableIndexes(db(), "lock_ticket");
  ASSERT_TRUE(indexes) << indexes.error().Text();
  auto member = std::find_if(indexes->begin(), indexes->end(),
                             [](const IndexInfo& i) { return i.name == "idx_transaction_member"; });
  ASSERT_NE(member, indexes->end());
  EXPECT_TRUE(member->unique);
  EXPECT_EQ(member->columns, (std::vector<std::string>{"transaction_id", "user_id", "lock_id"}));

  auto kept = db().QueryRow("SELECT transaction_id, key_box_no FROM lock_ticket");
  ASSERT_TRUE(kept) << kept.error().Text();
  EXPECT_EQ(kept->Text("transaction_id").value(), "t1");
  // The row written before the migration reads NULL in the new column.
  EXPECT_EQ(kept->OptText("key_box_no").value(), std::nullopt);
  // A missing table yields an empty column list, not an error.
  EXPECT_TRUE(TableColumns(db(), "no_such_table").value().empty());
}

TEST_P(SchemaTest, SoftDeletedRowsLeaveScopedReadsAndKeepTheirPlace) {
  ASSERT_EQ(migrate(), 4);
  for (const char* user : {"u1", "u2"}) {
    ASSERT_TRUE(db().Exec("INSERT INTO lock_ticket (transaction_id, user_id, lock_id) VALUES (?, ?, ?)",
                          {"t1", user, "l1"}));
  }
  // The milliseconds are checked again when deleted_at is read back below.
  const TimePoint first = ParseRFC3339("2024-05-06T07:08:09.010Z")->time;
  auto deleted = SoftDelete(db(), "lock_ticket", "user_id = ?", {"u1"}, first);
  ASSERT_TRUE(deleted) << deleted.error().Text();
  EXPECT_EQ(deleted->rows_affected, 1);
  // A second delete finds no live row and keeps the first time.
  auto again = SoftDelete(db(), "lock_ticket", "user_id = ?", {"u1"}, first + std::chrono::hours(1));
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->rows_affected, 0);

  // Live appends "AND deleted_at IS NULL" to the condition, so of the two t1 rows only u2's comes
  // back.
  auto live = db().Query("SELECT user_id FROM lock_ticket WHERE " + Live("transaction_id = ?"), {"t1"});
  ASSERT_TRUE(live) << live.error().Text();
  ASSERT_EQ(live->size(), 1u);
  EXPECT_EQ((*live)[0].Text("user_id").value(), "u2");

  // An unscoped read still finds the deleted row, and it keeps the first time even though the
  // second delete passed a later one.
  auto all = db().QueryRow("SELECT deleted_at FROM lock_ticket WHERE user_id = ?", {"u1"});
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(all->OptTime("deleted_at").value(), first);

  // The deleted row still holds its triple in the unique index.
  auto duplicate = db().Exec(
      "INSERT INTO lock_ticket (transaction_id, user_id, lock_id) VALUES (?, ?, ?)", {"t1", "u1", "l1"});
  ASSERT_FALSE(duplicate);
  // The error text differs by engine, and Pick gives each engine's wording.
  EXPECT_NE(duplicate.error().Text().find(Pick("Duplicate entry", "UNIQUE constraint failed")),
            std::string::npos)
      << duplicate.error().Text();
}

TEST_P(SchemaTest, ColumnOfAnOlderTypeIsWidenedWithItsRowsKept) {
  createFirstRelease();
  ASSERT_TRUE(db().Exec("INSERT INTO lock_ticket (transaction_id, user_id, lock_id) VALUES (?, ?, ?)",
                        {"t1", "u1", "l1"}));
  // The type as the engine reports it is no change, whatever its spelling.
  auto same = ModifyColumnIfDifferent(db(), "lock_ticket", "user_id", "VARCHAR(36)",
                                      "VARCHAR(36) NULL");
  ASSERT_TRUE(same) << same.error().Text();
  // The declared VARCHAR(36) matches the column as reported, so nothing is altered and the result
  // is false.
  EXPECT_FALSE(*same);
  auto missing = ModifyColumnIfDifferent(db(), "lock_ticket", "no_such_column", "int", "int NULL");
  ASSERT_TRUE(missing) << missing.error().Text();
  // An absent column also counts as no change, not as an error.
  EXPECT_FALSE(*missing);

  auto wider = ModifyColumnIfDifferent(db(), "lock_ticket", "lock_id", "varchar(64)",
                                       "varchar(64) NULL");
  // SQLite is expected to refuse the change, so the rest of the test runs on MariaDB only.
  if (GetParam() == Engine::kSqlite) {
    ASSERT_FALSE(wider);
    return;
  }
  ASSERT_TRUE(wider) << wider.error().Text();
  EXPECT_TRUE(*wider);
  auto columns = TableColumns(db(), "lock_ticket");
  ASSERT_TRUE(columns) << columns.error().Text();
  // lock_id is the table's last column, since no migration ran in this test.
  EXPECT_EQ(columns->back().type, "varchar(64)");
  auto again = ModifyColumnIfDifferent(db(), "lock_ticket", "lock_id", "varchar(64)",
                                       "varchar(64) NULL");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_FALSE(*again);
  // A 64-character value fits only once the column has been widened from 36.
  ASSERT_TRUE(db().Exec("UPDATE lock_ticket SET lock_id = ? WHERE transaction_id = ?",
                        {std::string(64, 'x'), "t1"}));
  EXPECT_EQ(db().QueryRow("SELECT lock_id FROM lock_ticket")->Text("lock_id").value(),
            std::string(64, 'x'));
}

// Instantiates each TEST_P of SchemaTest for both engines, which GetParam() tells apart above.
QUARN_DB_ON_BOTH_ENGINES(SchemaTest);

}  // namespace
}  // namespace base::db
