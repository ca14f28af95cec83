/*
 * Prepares a service's database for `-migrate`. On the MySQL engine it builds a server connection
 * string with no database from the migration account and prints its redacted "DSN:" line.
 * ensureDatabase then opens a one-connection pool, lists the databases and creates the road's
 * database when it is absent. Only after that is the string that names the database built. Unless
 * an earlier step failed, the chosen string goes to road.open, and road.tables turns the opened
 * database into the migration's end. RunMigration wraps a perform callback with the start and done
 * log lines, and turns each end into an exit status.
 */
#include "base/db/migration.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/db/dsn.h"
#include "base/db/schema.h"
#include "base/fail_start.h"

namespace base::db {
namespace {

// Creates the road's database on the server of `serverDsn` unless it is there already.
// The error is the line for standard error.
Status ensureDatabase(const std::string& serverDsn, const MigrationRoad& road,
                      std::FILE* out) {
  Options options;
  // At most one open and one idle connection: the listing and the optional CREATE run one after
  // the other on the same server.
  options.pool = {.max_open = 1, .max_idle = 1};
  auto server = OpenMySql(serverDsn, options);
  if (!server) return Fail(server.error());
  // The connection is made by the first statement, so an unreachable server shows here.
  auto names = ListDatabases(*server);
  // The cause stays inside the brackets, so the status-2 message still carries the client's own
  // error text.
  if (!names) return Fail(Errorf("Failed to retrieve databases. [{}]", names.error()));
  if (road.echoDatabases) {
    for (const std::string& name : *names) fmt::print(out, "{}\n", name);
    // Flushed so the echoed names reach `out` before the CREATE and the tables' step run.
    std::fflush(out);
  }
  // The match is exact and case-sensitive. A name already listed skips the CREATE, so a second run
  // against the same server makes nothing new.
  if (std::ranges::find(*names, road.database) != names->end()) return Ok();
  // Only a failure matters here; its error text is returned unchanged, and the success value is
  // not looked at.
  auto created = CreateDatabaseIfMissing(*server, road.database);
  if (!created) return Fail(created.error());
  return Ok();
}

}  // namespace

std::string migrationDsn(const MigrationAccount& account, std::string_view database,
                         std::span<const DsnAppend> completion) {
  // The host is compared exactly: only the text "localhost" switches to the socket and drops the
  // port, while any other host, loopback addresses included, goes over TCP with the port.
  const std::string address = account.host == "localhost"
                                  ? fmt::format("unix({})", kMySqlSocket)
                                  : fmt::format("tcp({}:{})", account.host, account.port);
  // For example, user root, password pw, host h, port 1, database "d" and an empty completion give
  // "root:pw@tcp(h:1)/d". An empty database leaves the string ending in "/" before the completion
  // is applied.
  return CompleteDsn(
      fmt::format("{}:{}@{}/{}", account.username, account.password, address, database),
      completion);
}

// Only the printed text is redacted; the caller still holds the full string for connecting.
std::string dsnLine(std::string_view dsn) { return fmt::format("DSN: {}\n", RedactDsn(dsn)); }

MigrationEnd performMigration(std::string_view uri, std::string_view engine,
                              const MigrationAccount& account, const MigrationRoad& road,
                              std::FILE* out) {
  // Starts as the configured string. Only the MySQL branch replaces it, so every other engine
  // opens `uri` exactly as given.
  std::string tablesDsn(uri);
  if (engine == kMigrationMySqlEngine) {
    // The empty database name connects without selecting one, which is needed while the road's
    // database may not exist yet.
    const std::string serverDsn = migrationDsn(account, "", road.completion);
    fmt::print(out, "{}", dsnLine(serverDsn));
    std::fflush(out);
    if (auto ensured = ensureDatabase(serverDsn, road, out); !ensured) {
      // Status 2 marks a failure before the tables; RunMigration writes such a message alone on
      // standard error.
      return {.status = 2, .message = ensured.error().Text()};
    }
    tablesDsn = migrationDsn(account, road.database, road.completion);
  }
  auto db = road.open(tablesDsn);
  // The open error is dropped for a fixed text, so no connection string can reach the message.
  if (!db) return {.status = 2, .message = "failed to connect database"};
  return road.tables(*db);
}

MigrationAccount MigrationAccountOf(const MigrationFlags& flags) {
  return {.username = flags.username, .password = flags.password, .host = flags.host,
          .port = flags.port};
}

int RunMigration(const log::Logger& log, const std::function<MigrationEnd()>& perform,
                 bool logFailure) {
  log.Info("Started migrating database.");
  const MigrationEnd end = perform();
  // FailStart gets the message, and its result becomes the exit status; no error record is logged
  // for status 2.
  if (end.status == 2) return FailStart(end.message);
  if (end.status != 0) {
    // Any other non-zero status is returned as it stands; the error record is written only when
    // logFailure is set.
    if (logFailure) log.Error("Failed to migrate database. {}", end.message);
    return end.status;
  }
  log.Info("Done migrating database.");
  return 0;
}

}  // namespace base::db
