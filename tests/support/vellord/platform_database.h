#pragma once

// The platform's tables that vellord reads and writes (assets and their trigger rules and
// targets, devices, alarm-logic scripts, nodes and severities, the waiting room), with only the
// columns vellord names, typed as the platform plausibly has them: BIGINT ids, VARCHAR types
// and labels, BIT(1) flags, TEXT scripts, DATETIME times, and the waiting room indexed by
// node, as the rules look a node's waiting rows up. vellord itself never creates a table; its
// tests make them in a fresh database with this fixture.
//
//   class RepositoryTest : public test_support::PlatformDatabaseTest {};
//   TEST_F(RepositoryTest, X) { Admin().Exec("INSERT INTO quarn_device ..."); ... Dsn() ... }

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/support/mysql_database.h"

namespace test_support {

// Creates the platform's tables in `database` (over `admin`, which has it selected).
[[nodiscard]] base::Status CreatePlatformTables(const MySqlAdmin& admin);

// What a reduced user may do on one table of the test's database (or on all of them, "*"),
// as a GRANT names it: "SELECT, INSERT".
struct TableGrant {
  std::string table;
  std::string privileges;
};

// A fresh database with the platform's tables for each test, and an admin connection to it.
// SetUp fails the test fatally when MariaDB is not there. Users made by ReducedUserDsn are
// dropped with the database.
class PlatformDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  [[nodiscard]] const MySqlDatabase& Database() const { return *database_; }
  // The database's connection string; it holds the password: never log it.
  [[nodiscard]] std::string Dsn() const { return database_->Dsn(); }
  [[nodiscard]] const MySqlAdmin& Admin() const { return *admin_; }
  // Runs `sql` on the admin connection and fails the test when it fails.
  void Exec(std::string_view sql) const;
  // A new user with only `grants` on this database, and its connection string (which holds
  // its password: never log it); "" after a failure of the test. The test account needs the
  // right to grant (tests/README.md).
  [[nodiscard]] std::string ReducedUserDsn(const std::vector<TableGrant>& grants);

 private:
  std::optional<MySqlDatabase> database_;
  std::optional<MySqlAdmin> admin_;
  std::vector<std::string> users_;  // made by ReducedUserDsn, dropped in TearDown
};

}  // namespace test_support
