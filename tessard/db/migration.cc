/*
 * Builds tessard's migration road and runs base::db::performMigration along it: the road names the
 * database, the DSN completion, an opener that makes a one-connection handle for the given engine,
 * and the table step.
 */
#include "tessard/db/migration.h"

#include "tessard/config/mysql_dsn.h"
#include "tessard/db/database_handle.h"
#include "tessard/db/message_table.h"

namespace tessard::db {

base::db::MigrationEnd performMigration(std::string_view uri, std::string_view engine,
                                        const base::db::MigrationAccount& account,
                                        std::FILE* out) {
  const base::db::MigrationRoad road{
      .database = kMigrationDatabase,
      .completion = config::kMySqlDsnCompletion,
      .echoDatabases = true,
      .open = [engine](std::string_view dsn) {
        return createDatabaseHandle(dsn, engine, {.connections = 1});
      },
      .tables = [](base::db::Database& db) -> base::db::MigrationEnd {
        // A failed table migration ends with status 1 and the error's text, while a default end
        // means success.
        if (auto migrated = migrateMessageTable(db); !migrated) {
          return {.status = 1, .message = migrated.error().Text()};
        }
        return {};
      }};
  return base::db::performMigration(uri, engine, account, road, out);
}

}  // namespace tessard::db
