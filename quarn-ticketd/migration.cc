#include "quarn-ticketd/migration.h"

#include <fmt/format.h>

#include "base/db/database.h"
#include "base/db/dsn.h"
#include "base/log.h"
#include "quarn-ticketd/common/config/mysql_dsn.h"
#include "quarn-ticketd/models/database_handle.h"
#include "quarn-ticketd/models/migrate.h"

namespace quarn_ticketd {
namespace {

const base::log::Logger& migrationLog() {
  static const base::log::Logger log = base::log::Module("migration");
  return log;
}

// Creates kMigrationDatabase on the server of `serverDsn` unless it is there already.
// The error is the line for standard error.
base::Status ensureDatabase(const std::string& serverDsn) {
  base::db::Options options;
  options.pool = {.max_open = 1, .max_idle = 1};
  auto server = base::db::OpenMySql(serverDsn, options);
  if (!server) return base::Fail(server.error());
  // The connection is made by the first statement, so an unreachable server shows here.
  auto rows = server->Query("SHOW DATABASES");
  if (!rows) return base::Fail(base::Errorf("Failed to retrieve databases. [{}]", rows.error()));
  for (const base::db::Row& row : *rows) {
    if (row.size() == 0) continue;
    if (auto name = row.Text(row.Name(0)); name && *name == kMigrationDatabase) return base::Ok();
  }
  auto created = server->Exec(fmt::format("CREATE DATABASE {}", kMigrationDatabase));
  if (!created) return base::Fail(created.error());
  return base::Ok();
}

}  // namespace

std::string migrationDsn(const MigrationAccount& account, std::string_view database) {
  const std::string address = account.host == "localhost"
                                  ? fmt::format("unix({})", kMySqlSocket)
                                  : fmt::format("tcp({}:{})", account.host, account.port);
  return config::UpdateMySQLDSN(
      fmt::format("{}:{}@{}/{}", account.username, account.password, address, database));
}

std::string dsnLine(std::string_view dsn) {
  return fmt::format("DSN: {}\n", base::db::RedactDsn(dsn));
}

MigrationEnd performMigration(std::string_view uri, std::string_view engine,
                              const MigrationAccount& account, std::FILE* out) {
  std::string tablesDsn(uri);
  if (engine == models::kEngineMySql) {
    const std::string serverDsn = migrationDsn(account, "");
    fmt::print(out, "{}", dsnLine(serverDsn));
    std::fflush(out);
    if (auto ensured = ensureDatabase(serverDsn); !ensured) {
      return {.status = 2, .message = ensured.error().Text()};
    }
    tablesDsn = migrationDsn(account, kMigrationDatabase);
  }
  auto db = models::createDatabaseHandle(tablesDsn, engine, {.connections = 2});
  if (!db) return {.status = 2, .message = "failed to connect database"};
  if (auto migrated = models::migrateTables(*db); !migrated) {
    migrationLog().Error("Failed to migrate tables. [{}]", migrated.error());
    return {.status = 1, .message = {}};
  }
  return {};
}

}  // namespace quarn_ticketd
