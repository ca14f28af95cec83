#pragma once

// The MariaDB tests of what reads the platform database through storage::db(): the
// platform's tables in a fresh database (PlatformDatabaseTest) and db() set up on it with two
// connections at most, two of them idle; put back to not initialized before the database goes.
//
//   class RepositoryTest : public vellord::testing::PlatformStorageTest {};
//   TEST_F(RepositoryTest, X) { Exec("INSERT INTO quarn_device ..."); auto d = FindDevice(10); }
//
// cfg_ is the configuration db() was set up with; a test may set db() up on it again. Header
// only: test code, kept out of the vellord libraries.

#include <gtest/gtest.h>

#include "base/db/mysql_connector.h"
#include "tests/support/vellord/platform_database.h"
#include "vellord/config/config.h"
#include "vellord/storage/db_wrapper.h"

namespace vellord::testing {

class PlatformStorageTest : public test_support::PlatformDatabaseTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(base::db::InitMySqlLibrary()); }

  void SetUp() override {
    PlatformDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    cfg_.QuarnDatabaseUrl = Dsn();
    cfg_.QuarnDatabaseMax = 2;
    cfg_.QuarnServiceIdle = 2;
    ASSERT_TRUE(storage::db().setup(cfg_));
  }

  void TearDown() override {
    storage::Init();  // drops the pool before the database goes
    PlatformDatabaseTest::TearDown();
  }

  config::Configuration cfg_;
};

}  // namespace vellord::testing
