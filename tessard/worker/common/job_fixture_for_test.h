#pragma once

// What the message jobs' tests share: a fresh MariaDB database with the table `message` and
// its store, the platform peer behind the real client and pool, the job-server stand-in
// with a connection pool dialling it, and a job context for one job as the worker manager
// would make it. Rows are put in the state a job expects with plain SQL. Tests only.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/db/database.h"
#include "faktory/address.h"
#include "faktory/job.h"
#include "faktory/job_context.h"
#include "faktory/pool.h"
#include "tessard/config/mysql_dsn.h"
#include "tessard/db/database_handle.h"
#include "tessard/db/message_storage_service.h"
#include "tessard/db/message_table.h"
#include "tessard/quarn/iot_client_fixture_for_test.h"
#include "tessard/worker/common/faktory_worker_service.h"
#include "tests/support/faktory_standin/faktory_standin.h"
#include "tests/support/log_capture.h"
#include "tests/support/mysql_database.h"

namespace tessard::worker::testing {

class JobFixture : public test_support::MySqlDatabaseTest {
 protected:
  void SetUp() override {
    MySqlDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    auto db = db::createDatabaseHandle(config::UpdateMySQLDSN(Database().Dsn()),
                                       db::kEngineMySql, {.connections = 4});
    ASSERT_TRUE(db) << db.error().Text();
    db_.emplace(*db);
    ASSERT_TRUE(db::migrateMessageTable(*db_));
    store_.emplace(std::move(*db), base::SystemClock());
    ASSERT_TRUE(peer_.Start());
    pool_ = quarn::testing::IotPool(peer_.URL());
    client_.emplace(*pool_);
    ASSERT_TRUE(faktory_.start());
    auto address = faktory::ParseAddress(faktory_.url());
    ASSERT_TRUE(address) << address.error().Text();
    jobPool_ = std::make_unique<faktory::Pool>(faktory::ClientOptions{.address = *address}, 2);
  }
  void TearDown() override {
    jobPool_.reset();
    faktory_.stop();
    peer_.Stop();
  }

  // The services every handler record holds, over `store` (the real store unless a test
  // decorates it).
  FaktoryWorkerService services(db::IMessageStorage* store = nullptr) {
    return {.quarnService = *client_, .messageService = store ? *store : *store_};
  }

  // A row in `state` with `payload`, of serial "dev-1" and device type "sensor"; its id.
  std::string addRow(int64_t state, const std::string& payload,
                     const std::string& messageType = "") {
    auto id = store_->Received("dev-1", "sensor", "iot/up/sensor/dev-1", messageType, payload);
    EXPECT_TRUE(id) << id.error().Text();
    EXPECT_TRUE(db_->Exec("UPDATE message SET state = ? WHERE id = ?", {state, *id}));
    return *id;
  }
  int64_t stateOf(const std::string& id) {
    auto row = db_->QueryRow("SELECT state FROM message WHERE id = ?", {id});
    return row ? row->Int("state").value() : -1;
  }
  std::string payloadOf(const std::string& id) {
    auto row = db_->QueryRow("SELECT message_received FROM message WHERE id = ?", {id});
    return row ? row->Bytes("message_received").value() : "";
  }

  // Runs `consume` for one job of `type` with `args`, as the worker manager would.
  template <class Handler>
  base::Status run(const Handler& handler, const nlohmann::json& args,
                   const std::string& type = "job") {
    faktory::Job job;
    job.jid = "jid-" + std::to_string(++jobs_);
    job.jobtype = type;
    job.args = args;
    faktory::JobContext ctx(job, *jobPool_, stop_);
    return handler.Consume(ctx, args);
  }

  std::optional<base::db::Database> db_;
  std::optional<db::MessageStorageService> store_;
  test_support::TessardPlatformPeer peer_;
  std::unique_ptr<plexo::HttpServicePool> pool_;
  std::optional<quarn::QuarnIotService> client_;
  test_support::FaktoryStandin faktory_;
  std::unique_ptr<faktory::Pool> jobPool_;
  std::atomic<bool> stop_ = false;
  test_support::LogCapture log_;

 private:
  int jobs_ = 0;
};

}  // namespace tessard::worker::testing
