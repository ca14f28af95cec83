#pragma once

// The migration road of `-migrate`: make sure the MySQL server has the database
// "quarn_ticketd", then create or bring up to date the daemon's tables in it (or in the
// SQLite file "test.db" for any engine but "mysql").
//
// The server is reached with the migration account of the command line (-username,
// -password, -host, -port), not the configured connection string: on MySQL the tables always
// go into "quarn_ticketd", whatever database the configured string names.
//
// No password ever appears in what this writes: the "DSN:" line leaves it out, and the error
// texts of the database layer never hold a connection string.
//
// Main thread only, at start-up; it opens its own connections and closes them before it
// returns.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quarn_ticketd {

// The database the migration makes and fills on MySQL.
inline constexpr std::string_view kMigrationDatabase = "quarn_ticketd";
// The server's socket, used when the migration host is "localhost".
inline constexpr std::string_view kMySqlSocket = "/var/lib/mysql/mysql.sock";

// The migration account and server address (the migration flags).
struct MigrationAccount {
  std::string username;
  std::string password;  // never log it
  std::string host;
  int64_t port = 0;
};

// "user:password@unix(<kMySqlSocket>)/<database>" for the host "localhost" (the port is not
// used), else "user:password@tcp(host:port)/<database>", completed by UpdateMySQLDSN. It
// holds the password: never log it.
[[nodiscard]] std::string migrationDsn(const MigrationAccount& account,
                                       std::string_view database);

// "DSN: <dsn without its password>\n", the line the migration writes to standard output.
[[nodiscard]] std::string dsnLine(std::string_view dsn);

// How a migration ended: the process's exit status and, for a failure before the tables, the
// plain line for standard error ("" otherwise).
struct MigrationEnd {
  int status = 0;      // 0 done, 1 the tables could not be made, 2 the database not reached
  std::string message;

  bool operator==(const MigrationEnd&) const = default;
};

// The whole road, as start-up runs it:
// - engine exactly "mysql": writes dsnLine(server string) to `out`, connects, runs
//   "SHOW DATABASES" and "CREATE DATABASE quarn_ticketd" when no row names it; the tables then
//   go into migrationDsn(account, "quarn_ticketd"). Any other engine: no line, no server,
//   `uri` unused, the tables in "test.db".
// - then createDatabaseHandle and migrateTables.
// Failures before the tables end with status 2 and their message: the connection string's
// parse error; "Failed to retrieve databases. [<cause>]" when the server cannot be reached or
// the listing fails; the server's error text when CREATE DATABASE fails; "failed to connect
// database" when the handle cannot be opened. A failure of the tables logs "Failed to migrate
// tables. [<cause>]" (module "migration") and ends with status 1.
[[nodiscard]] MigrationEnd performMigration(std::string_view uri, std::string_view engine,
                                            const MigrationAccount& account, std::FILE* out);

}  // namespace quarn_ticketd
