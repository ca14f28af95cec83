#pragma once

// MariaDB for tests: a connection to the test server, and a fresh database for each test, so
// tests never see each other's tables, also when ctest runs them side by side.
//
//   class StoreTest : public test_support::MySqlDatabaseTest {};
//   TEST_F(StoreTest, Saves) { auto store = OpenStore(Database().Dsn()); ... }

#include <mysql.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/support/servers.h"

namespace test_support {

struct MySqlCloser {
  void operator()(MYSQL* mysql) const { mysql_close(mysql); }
};
using MySqlConnection = std::unique_ptr<MYSQL, MySqlCloser>;

// A connection over TCP to `server`, with `database` selected unless it is empty. Connecting
// is bounded by 10 s and each read or write by 30 s, so a stuck server fails a test instead of
// hanging it. The connection is for one thread at a time.
[[nodiscard]] base::Result<MySqlConnection> ConnectMySql(const MySqlServer& server,
                                                         std::string_view database = {});

// A database made for one test (utf8mb4, named by UniqueName) and dropped when this object is
// destroyed; a failed drop is reported as a failure of the running test. Movable, not
// copyable. Destroy it after every connection that uses the database is closed: the drop
// waits for their locks.
class MySqlDatabase {
 public:
  // Creates the database on the server the environment names.
  [[nodiscard]] static base::Result<MySqlDatabase> Create();

  MySqlDatabase(MySqlDatabase&& other) noexcept;
  MySqlDatabase& operator=(MySqlDatabase&& other) noexcept;
  MySqlDatabase(const MySqlDatabase&) = delete;
  MySqlDatabase& operator=(const MySqlDatabase&) = delete;
  ~MySqlDatabase();

  [[nodiscard]] const std::string& Name() const { return name_; }
  [[nodiscard]] const MySqlServer& Server() const { return server_; }

  // "user:password@tcp(host:port)/name", the connection string form of the database layer.
  // It holds the password: never log it.
  [[nodiscard]] std::string Dsn() const;

 private:
  MySqlDatabase(MySqlServer server, std::string name);
  void drop();

  MySqlServer server_;
  std::string name_;  // empty once moved from
};

// A fixture with a fresh database for each test. SetUp fails the test (fatally, so its body
// does not run) when the server is not there.
class MySqlDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  [[nodiscard]] const MySqlDatabase& Database() const { return *database_; }

 private:
  std::optional<MySqlDatabase> database_;
};

}  // namespace test_support
