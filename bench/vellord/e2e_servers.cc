/*
 * Builds the shared E2E environment in a fixed order: the MySQL library, a fresh database with the
 * platform tables, the admin connection, the broker, and then storage::db() on that database. It
 * stops at the first failing step through Fail.
 */
#include "bench/vellord/e2e_servers.h"

#include <fmt/format.h>

#include <utility>

#include "base/db/mysql_connector.h"
#include "tests/support/vellord/platform_database.h"
#include "vellord/storage/db_wrapper.h"

namespace vellord_bench {

bool OpenE2eServers(E2eServers& servers) {
  if (auto s = base::db::InitMySqlLibrary(); !s) return Fail(s.error().Text());
  auto database = test_support::MySqlDatabase::Create();
  if (!database) return Fail(database.error().Text());
  // Stored before the next step, which reads Server(), Name() and, later, Dsn() from the kept
  // object.
  servers.database.emplace(std::move(*database));
  auto admin =
      test_support::MySqlAdmin::Connect(servers.database->Server(), servers.database->Name());
  if (!admin || !test_support::CreatePlatformTables(*admin)) {
    return Fail("the platform tables could not be made");
  }
  servers.admin.emplace(std::move(*admin));
  auto broker = test_support::QuarnBroker::Open();
  if (!broker) return Fail(broker.error().Text());
  servers.broker.emplace(std::move(*broker));
  servers.config.QuarnDatabaseUrl = servers.database->Dsn();
  servers.config.QuarnDatabaseMax = 2;
  servers.config.QuarnServiceIdle = 2;
  if (!vellord::storage::db().setup(servers.config)) return Fail("db setup failed");
  return true;
}

void CloseE2eServers(E2eServers& servers) {
  vellord::storage::Init();
  servers.admin.reset();
}

// Returns false so that callers can end with `return Fail(...)`.
bool Fail(const std::string& why) {
  fmt::print(stderr, "vellord_bench: {}\n", why);
  return false;
}

}  // namespace vellord_bench
