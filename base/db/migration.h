#pragma once

// The migration road of a service's `-migrate`: make sure the MySQL server has the
// program's database, then let the program create or bring up to date its tables in it.
//
//   const base::db::MigrationRoad road{
//       .database = "tessard",
//       .completion = kMySqlDsnCompletion,     // the program's own UpdateMySQLDSN list
//       .echoDatabases = true,
//       .open = [](std::string_view dsn) { return createDatabaseHandle(dsn, "mysql"); },
//       .tables = [](base::db::Database& db) { return migrateTables(db); }};
//   const base::db::MigrationEnd end = base::db::performMigration(uri, engine, account, road, stdout);
//
// The server is reached with the migration account of the command line (-username,
// -password, -host, -port), not the configured connection string: on MySQL the tables always
// go into the road's database, whatever database the configured string names.
//
// No password ever appears in what this writes: the "DSN:" line leaves it out
// (RedactDsn), and the error texts of the database layer never hold a connection string.
//
// Main thread only, at start-up; it opens its own connections and closes them before it
// returns. The road's callbacks run on the calling thread.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/db/database.h"
#include "base/db/dsn_completion.h"
#include "base/error.h"
#include "base/log.h"
#include "base/service_flags.h"

namespace base::db {

// The engine text that selects the MySQL road; any other text goes straight to the tables.
inline constexpr std::string_view kMigrationMySqlEngine = "mysql";
// The server's socket, used when the migration host is "localhost".
inline constexpr std::string_view kMySqlSocket = "/var/lib/mysql/mysql.sock";

// The migration account and server address (the migration flags).
struct MigrationAccount {
  std::string username;
  std::string password;  // never log it
  std::string host;
  int64_t port = 0;
};

// The account of the command line's migration flags.
[[nodiscard]] MigrationAccount MigrationAccountOf(const MigrationFlags& flags);

// How a migration ended: the process's exit status and, for a failure before the tables, the
// plain line for standard error.
struct MigrationEnd {
  int status = 0;  // 0 done; 2 the server or the database not reached; others the tables'
  std::string message;

  bool operator==(const MigrationEnd&) const = default;
};

// What differs between the programs' roads.
struct MigrationRoad {
  std::string_view database;               // made on the server when it is missing
  std::span<const DsnAppend> completion;   // completes both connection strings
  bool echoDatabases = false;              // write each name SHOW DATABASES gives, "%s\n"
  // Opens the tables' database: migrationDsn(account, database) on MySQL, else the
  // configured string as it stands.
  std::function<Result<Database>(std::string_view dsn)> open;
  // Makes the tables; its end is the migration's.
  std::function<MigrationEnd(Database& db)> tables;
};

// "user:password@unix(<kMySqlSocket>)/<database>" for the host "localhost" (the port is not
// used), else "user:password@tcp(host:port)/<database>", completed by `completion`. It
// holds the password: never log it.
[[nodiscard]] std::string migrationDsn(const MigrationAccount& account,
                                       std::string_view database,
                                       std::span<const DsnAppend> completion);

// "DSN: <dsn without its password>\n", the line the migration writes to standard output.
[[nodiscard]] std::string dsnLine(std::string_view dsn);

// The whole road:
// - engine exactly "mysql": writes dsnLine(server string, no database) to `out`, connects,
//   runs SHOW DATABASES (echoing each name to `out` when the road asks), and CREATE DATABASE
//   when no name equals the road's database; the tables then go into
//   migrationDsn(account, road.database). Any other engine: no line, no server, `uri` as it
//   stands.
// - then road.open and road.tables.
// Failures before the tables end with status 2 and their message: the connection string's
// error; "Failed to retrieve databases. [<cause>]" when the server cannot be reached or the
// listing fails; the server's error text when CREATE DATABASE fails; "failed to connect
// database" when road.open fails.
[[nodiscard]] MigrationEnd performMigration(std::string_view uri, std::string_view engine,
                                            const MigrationAccount& account,
                                            const MigrationRoad& road, std::FILE* out);

// A service's `-migrate` as its process ends: "Started migrating database." and, once
// `perform` succeeded, "Done migrating database." at info on `log`. A failure before the
// tables (status 2) writes its message alone on standard error; another failure is logged as
// "Failed to migrate database. <message>" when `logFailure` asks. The exit status.
[[nodiscard]] int RunMigration(const log::Logger& log, const std::function<MigrationEnd()>& perform,
                               bool logFailure);

}  // namespace base::db
