#pragma once

// The daemon's one database handle: MySQL from the operators' connection string, or the
// SQLite file "test.db" in the working directory.
//
//   base::db::InitMySqlLibrary();                  // in main, before any thread starts
//   auto db = createDatabaseHandle(config.Database.URI, config.Database.DatabaseEngine,
//                                  {.connections = workerCount + 2});
//
// The handle is shared by the main thread and every event-log worker: base::db's pool gives
// each statement a connection of its own, replaces a lost connection and tries the statement
// that met the loss once more. DATETIME values are written and read in the zone of the
// string's `loc` (MySQL) or the local zone (SQLite), with milliseconds.
//
// Failed statements (a single-row look-up that finds no row counts) and statements slower
// than 200 ms are written to standard output with their SQL text and bound values, never the
// connection string.
//
// Thread-safety: the handle and its copies may be used from any thread at once.

#include <memory>
#include <string_view>

#include "base/db/database.h"
#include "base/db/statement_log.h"
#include "base/error.h"

namespace quarn_ticketd::models {

// The engine text that selects MySQL; any other text selects SQLite.
inline constexpr std::string_view kEngineMySql = "mysql";
// The SQLite file, in the working directory.
inline constexpr std::string_view kSqliteFile = "test.db";

struct HandleOptions {
  // Connections the pool keeps and allows at once; at least the event-log workers plus two.
  int connections = 8;
  // Where failed and slow statements go; empty: standard output.
  base::db::StatementLog::Sink log_sink = {};
};

// Engine exactly "mysql": MySQL with `uri`, which is read but not connected (a bad string is
// an error that never holds the string). Any other engine: the SQLite file kSqliteFile in the
// working directory, created with mode 0600 when missing; `uri` is ignored.
[[nodiscard]] base::Result<base::db::Database> createDatabaseHandle(std::string_view uri,
                                                                    std::string_view engine,
                                                                    HandleOptions options = {});

}  // namespace quarn_ticketd::models
