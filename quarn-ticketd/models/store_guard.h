#pragma once

// StoreGuard: one daemon per store. A daemon takes its store for itself at start and holds it
// until the process ends, so that a second daemon on the same store is refused before it asks
// anything of the platform or the case API (two daemons would both make a case for each
// schedule). Once a cycle the daemon checks that it still holds the store, so that no case is
// made into a store that is gone.
//
// - SQLite: an exclusive flock(2) on kSqliteFile in the working directory, through a descriptor
//   of its own. The check compares the file the path names now (device and inode) with the one
//   held: a file removed or replaced under the daemon fails it.
// - MySQL: the server's named lock "quarn_ticketd.<database>", taken without waiting by one
//   connection of the pool, pinned in a transaction that is never ended and reads no table.
//   The check asks whether that connection still holds the lock (which also keeps the
//   connection from idling out), and takes the lock anew on another connection when the first
//   was lost, as after a server restart; held by another daemon by then, the check fails.
//
// The guard is for the main thread. Destroy it before the database handle it was taken on
// (closing its SQLite descriptor earlier would drop the locks of the process's SQLite
// connections on the file); the daemon keeps it until the process ends.

#include <memory>

#include "base/db/database.h"
#include "base/error.h"

namespace quarn_ticketd::models {

// Another daemon holds the store: "test.db is in use by another quarn-ticketd".
inline const base::Error ErrStoreTaken("the store is in use by another quarn-ticketd");

class StoreGuard {
 public:
  // Takes the store of `db`, which must be able to connect. ErrStoreTaken (test with `Is`)
  // when another process holds it; other errors are the engine's or the file's.
  [[nodiscard]] static base::Result<std::unique_ptr<StoreGuard>> Take(base::db::Database& db);
  virtual ~StoreGuard() = default;

  // Ok while the store is still the daemon's: "test.db was removed", "test.db was replaced
  // by another file", or ErrStoreTaken when a lost lock went to another daemon.
  [[nodiscard]] virtual base::Status Check() = 0;
};

}  // namespace quarn_ticketd::models
