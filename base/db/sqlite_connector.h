#pragma once

// SQLite through its C API: the connector the pool opens connections to one database file
// with, so a SQLite handle is as thread-safe as a MySQL one.
//
// The file is created with mode 0600 when missing (its -wal and -shm files take the same
// mode). Every connection runs in WAL mode with foreign keys on and a busy time-out of 10 s,
// so writers of several threads wait for each other instead of failing with "database is
// locked"; transactions begin IMMEDIATE, taking the write lock at BEGIN, so two of them never
// deadlock upgrading a read lock. Points in time are stored as the text
// "YYYY-MM-DD HH:MM:SS.mmm" in the handle's zone (UTC by default).
//
// Statements are compiled once per connection and kept (at most 64 each).

#include <memory>
#include <string_view>

#include "base/db/connection.h"
#include "base/error.h"
#include "base/time_text.h"

namespace base::db {

// A file that can only be read is refused at connect: a writer must not start on it.
inline const Error ErrReadOnly("database is read-only");

// `path` names a file. "" and ":memory:" are refused: each pooled connection would see a
// database of its own, and rows written on one would be missing on the others.
[[nodiscard]] Result<std::unique_ptr<Connector>> MakeSqliteConnector(std::string_view path,
                                                                     Zone zone = Zone());

}  // namespace base::db
