#pragma once

// For tests of the store and the handlers: a migrated daemon database on either engine, opened
// the way the daemon opens it (createDatabaseHandle):
// - MySQL: a fresh MariaDB database (tests/support), with the parameters the settings add;
// - SQLite: "test.db" in a fresh temporary folder that is the working directory while the
//   test runs.
// The statement log is kept for the test to read.
//
// Tests run in a zone other than UTC (America/New_York unless TZ already names another), so
// a mix-up of zones shows as a wrong time.

#include <stdlib.h>
#include <time.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mysql.h>

#include "base/db/database.h"
#include "quarn-ticketd/models/database_handle.h"
#include "quarn-ticketd/models/migrate.h"
#include "quarn-ticketd/models/store.h"
#include "tests/support/mysql_database.h"
#include "tests/support/temp_folder.h"

namespace quarn_ticketd::models {

// Before anything reads the local zone (it is read once per process).
inline const bool kTestZoneSet = [] {
  const char* tz = ::getenv("TZ");
  const std::string_view zone = tz == nullptr ? "" : tz;
  if (zone.empty() || zone == "UTC" || zone == ":UTC" || zone == "Etc/UTC") {
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
  }
  return true;
}();

// The connection-string parameters UpdateMySQLDSN adds to the settings' string.
inline constexpr std::string_view kCompletedParams = "?&charset=utf8&parseTime=True&loc=Local";

class StoreFixture {
 public:
  // Opens and migrates; a failure fails the running test (check HasFatalFailure).
  void Open(base::db::Engine engine) {
    ASSERT_TRUE(kTestZoneSet);
    engine_ = engine;
    if (engine == base::db::Engine::kMySql) {
      auto database = test_support::MySqlDatabase::Create();
      ASSERT_TRUE(database) << database.error().Text();
      mysql_.emplace(std::move(*database));
    } else {
      working_.emplace("quarn-ticketd");
      ASSERT_FALSE(working_->Path().empty());
    }
    auto db = OpenHandle();
    ASSERT_TRUE(db) << db.error().Text();
    store_.emplace(std::move(*db));
    auto migrated = migrateTables(store_->db());
    ASSERT_TRUE(migrated) << migrated.error().Text();
  }

  void Close() {
    store_.reset();
    mysql_.reset();  // after every connection is closed
    working_.reset();
  }

  // Another handle on the same database.
  base::Result<base::db::Database> OpenHandle() {
    HandleOptions options{.log_sink = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      log_.emplace_back(line);
    }};
    if (engine_ == base::db::Engine::kMySql) {
      return createDatabaseHandle(mysql_->Dsn() + std::string(kCompletedParams), kEngineMySql,
                                  std::move(options));
    }
    return createDatabaseHandle("ignored", "sqlite", std::move(options));
  }

  // While `refuse` holds, every insert and update of lock_ticket fails, as on a database that
  // is away; reads still work.
  void RefuseLockTicketWrites(bool refuse) {
    for (std::string_view op : {"INSERT", "UPDATE"}) RefuseWrites("lock_ticket", op, refuse);
  }

  // While `refuse` holds, every `op` ("INSERT", "UPDATE") of `table` fails with `message`.
  void RefuseWrites(std::string_view table, std::string_view op, bool refuse,
                    std::string_view message = "writes refused") {
    const std::string name = fmt::format("refuse_{}_{}", table, op);
    std::string sql = fmt::format("DROP TRIGGER {}", name);
    if (refuse && engine_ == base::db::Engine::kMySql) {
      sql = fmt::format("CREATE TRIGGER {} BEFORE {} ON {} FOR EACH ROW SIGNAL "
                        "SQLSTATE '45000' SET MESSAGE_TEXT = '{}'",
                        name, op, table, message);
    } else if (refuse) {
      sql = fmt::format("CREATE TRIGGER {} BEFORE {} ON {} BEGIN SELECT "
                        "RAISE(ABORT, '{}'); END",
                        name, op, table, message);
    }
    if (engine_ == base::db::Engine::kMySql) {
      // Through a plain connection: trigger statements are not for prepared statements.
      auto admin = test_support::ConnectMySql(mysql_->Server(), mysql_->Name());
      ASSERT_TRUE(admin) << admin.error().Text();
      ASSERT_EQ(mysql_real_query(admin->get(), sql.data(), sql.size()), 0)
          << mysql_error(admin->get());
    } else {
      auto done = db().Exec(sql);
      ASSERT_TRUE(done) << done.error().Text();
    }
  }

  // The statement log lines so far, and forgets them.
  std::vector<std::string> TakeLog() {
    std::lock_guard lock(mu_);
    return std::exchange(log_, {});
  }

  Store& store() { return *store_; }
  base::db::Database& db() { return store_->db(); }
  base::db::Engine engine() const { return engine_; }
  const test_support::MySqlDatabase& mysql() const { return *mysql_; }

 private:
  base::db::Engine engine_ = base::db::Engine::kSqlite;
  std::optional<test_support::MySqlDatabase> mysql_;
  std::optional<test_support::WorkingFolder> working_;
  std::optional<Store> store_;
  std::mutex mu_;
  std::vector<std::string> log_;  // under mu_
};

// A test on both engines: TEST_P(Suite, Case), then QUARN_TICKETD_ON_BOTH_ENGINES(Suite).
class EngineStoreTest : public ::testing::TestWithParam<base::db::Engine>, public StoreFixture {
 public:
  static std::string Name(const ::testing::TestParamInfo<base::db::Engine>& info) {
    return info.param == base::db::Engine::kMySql ? "MySql" : "Sqlite";
  }

 protected:
  void SetUp() override { Open(GetParam()); }
  void TearDown() override { Close(); }
};

#define QUARN_TICKETD_ON_BOTH_ENGINES(suite)                                             \
  INSTANTIATE_TEST_SUITE_P(Engines, suite,                                              \
                           ::testing::Values(::base::db::Engine::kMySql,                \
                                             ::base::db::Engine::kSqlite),              \
                           ::quarn_ticketd::models::EngineStoreTest::Name)

}  // namespace quarn_ticketd::models
