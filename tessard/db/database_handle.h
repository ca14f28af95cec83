#pragma once

// tessard's one database handle: MySQL from the operators' connection string, shared by
// every task of the process.
//
//   base::db::InitMySqlLibrary();                       // in main, before any thread starts
//   auto db = createDatabaseHandle(config.Database.URI, config.Database.DatabaseEngine,
//                                  {.connections = 11});
//
// The handle connects and pings at open, so an unreachable server fails the start. Each
// statement takes a pooled connection for itself only; base::db replaces a connection that
// met a lost server and tries a statement that found its idle connection dead once more, so
// after the server was down and is back, statements succeed again without a restart.
// DATETIME values are written and read in the zone of the string's `loc` (loc=Local: the
// host's zone), with milliseconds. Errors never hold the connection string.
//
// Thread-safety: the handle and its copies may be used from any thread at once.

#include <string_view>

#include "base/db/database.h"
#include "base/error.h"

namespace tessard::db {

// The only engine there is a driver for.
inline constexpr std::string_view kEngineMySql = "mysql";

struct HandleOptions {
  // Connections the pool keeps and allows at once: one for every task that may run a
  // statement at the same time.
  int connections = 10;
};

// Engine exactly "mysql": MySQL with `uri`, connected once at open. Any other engine is an
// error, as is a string that does not parse or a server that cannot be reached.
[[nodiscard]] base::Result<base::db::Database> createDatabaseHandle(std::string_view uri,
                                                                    std::string_view engine,
                                                                    HandleOptions options = {});

}  // namespace tessard::db
