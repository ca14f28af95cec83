/*
 * Each test works on a database file in its own temporary folder, opened through OpenSqlite. The
 * tests check the connector's refusals, the setup every pooled connection gets and how a kept
 * statement follows schema changes.
 */
#include "base/db/sqlite_connector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/db/database.h"
#include "tests/support/temp_folder.h"

namespace base::db {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.Path().empty()); }
  std::string path() const { return folder_.Path() + "/test.db"; }

 private:
  test_support::TempFolder folder_{"quarn-db"};
};

TEST_F(SqliteTest, RefusesDatabasesThatEachConnectionWouldSeeAlone) {
  // A "file:" URI is refused along with the empty and in-memory names.
  for (const char* path : {"", ":memory:", "file::memory:?cache=shared"}) {
    SCOPED_TRACE(path);
    auto db = OpenSqlite(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().Text(), "SQLite: the database must be a file path");
  }
}

TEST_F(SqliteTest, EveryConnectionIsPrivateWalWithForeignKeys) {
  // With umask 022 a file SQLite created itself would be 0644, so the 0600 checked below must come
  // from the connector; the old umask is put back right away.
  const mode_t old_umask = ::umask(022);
  Options options;
  options.check_at_open = true;
  auto db = OpenSqlite(path(), options);
  ::umask(old_umask);
  ASSERT_TRUE(db) << db.error().Text();

  // Two transactions at once hold two connections: both are set up alike.
  auto first = db->Begin();
  ASSERT_TRUE(first) << first.error().Text();
  auto second = db->Query("PRAGMA foreign_keys");
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ((*second)[0].Int("foreign_keys").value(), 1);
  EXPECT_EQ(first->QueryRow("PRAGMA foreign_keys")->Int("foreign_keys").value(), 1);
  EXPECT_EQ(first->QueryRow("PRAGMA journal_mode")->Text("journal_mode").value(), "wal");
  ASSERT_TRUE(first->Rollback());
  // Both connections are still open after the rollback.
  EXPECT_EQ(db->Stats().open, 2);

  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(db->Exec("CREATE TABLE parent (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(db->Exec("CREATE TABLE child (parent_id INTEGER REFERENCES parent(id))"));
  // No parent row 7 exists, so the insert fails only when foreign keys are on.
  auto orphan = db->Exec("INSERT INTO child (parent_id) VALUES (?)", {7});
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().Text(), "FOREIGN KEY constraint failed");
}

TEST_F(SqliteTest, AFileThatCanOnlyBeReadIsRefused) {
  {
    auto db = OpenSqlite(path(), {.check_at_open = true});
    ASSERT_TRUE(db) << db.error().Text();
    ASSERT_TRUE(db->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY)"));
  }
  // Root writes whatever the mode says: the child reads as an account of no rights.
  const bool root = ::geteuid() == 0;
  // Root gets a file only its owner may write and then drops its ids below; anyone else gets a
  // file no one may write.
  ASSERT_EQ(::chmod(path().c_str(), root ? 0644 : 0444), 0);
  ASSERT_EQ(::chmod(path().substr(0, path().rfind('/')).c_str(), 0755), 0);
  // The child exits 3 if it cannot drop its ids, 4 if the open succeeds and 5 on any other error;
  // only 0, with the read-only message on stderr, passes.
  EXPECT_EXIT(
      {
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
        auto db = OpenSqlite(path(), {.check_at_open = true});
        if (db) _exit(4);
        fmt::print(stderr, "{}\n", db.error().Text());
        _exit(db.error().Is(ErrReadOnly) ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "^database is read-only\n");
}

TEST_F(SqliteTest, AKeptStatementReadsTheColumnsOfTheSchemaAsItIsNow) {
  auto db = OpenSqlite(path());
  ASSERT_TRUE(db) << db.error().Text();
  ASSERT_TRUE(db->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT)"));
  ASSERT_TRUE(db->Exec("INSERT INTO t (id, a) VALUES (1, 'x')"));
  const char* select = "SELECT * FROM t WHERE id = ?";
  auto before = db->QueryRow(select, {1});
  ASSERT_TRUE(before) << before.error().Text();
  EXPECT_EQ(before->size(), 2u);

  // SQLite compiles the kept statement again for the new schema; its rows must say so.
  ASSERT_TRUE(db->Exec("ALTER TABLE t RENAME COLUMN a TO b"));
  ASSERT_TRUE(db->Exec("ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 7"));
  auto after = db->QueryRow(select, {1});
  ASSERT_TRUE(after) << after.error().Text();
  ASSERT_EQ(after->size(), 3u);
  EXPECT_EQ(after->Text("b").value(), "x");
  // The existing row reads the default 7 in the added column.
  EXPECT_EQ(after->Int("c").value(), 7);
  EXPECT_FALSE(after->Text("a"));
  EXPECT_EQ(before->Text("a").value(), "x");  // a row read before keeps its own names
}

}  // namespace
}  // namespace base::db
