#pragma once

// tessard's -migrate on MySQL: the database "tessard" made on the server when it is missing,
// then the table `message` brought to its schema (migrateMessageTable) in it.
//
// The server is reached with the migration account of the command line, never with the
// configured connection string: the database name, user and password of
// TESSARD_DATABASE_URL are not read. For any engine but "mysql" the configured string is
// opened as it stands, which fails, as there is no driver for another engine.
//
// Standard output (`out`): "DSN: <server string without its password>\n", then one line per
// database the server lists. Main thread only, at start-up.

#include <cstdio>
#include <string_view>

#include "base/db/migration.h"

namespace tessard::db {

// The database the migration makes and fills on MySQL.
inline constexpr std::string_view kMigrationDatabase = "tessard";

// The end of the road (base/db/migration.h): status 0 done; 2, with the plain line for
// standard error, when the server, the listing, CREATE DATABASE or the handle failed; 1, with
// the cause, when the table step failed.
[[nodiscard]] base::db::MigrationEnd performMigration(std::string_view uri,
                                                      std::string_view engine,
                                                      const base::db::MigrationAccount& account,
                                                      std::FILE* out);

}  // namespace tessard::db
