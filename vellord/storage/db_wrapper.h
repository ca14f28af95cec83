#pragma once

// DBWrapper: the platform database as every part of vellord reaches it, a pooled handle with
// a sticky error. While the error is set, every query returns it at once without touching the
// database; a supervisor (Run) opens the pool, pings it every 10 s and replaces it after a
// failed ping.
//
//   storage::Init();                                           // at start, before any thread
//   std::thread([&] { storage::db().Run(config); }).detach();   // the supervisor
//   auto row = storage::db().Get("SELECT ... WHERE device_id = ?", {id});   // any thread
//
// States: not initialized (the error "not initialized") -> usable (after setup) -> failed
// (after a failed ping: the handle dropped, the error that ping's) -> usable (after the next
// setup). A connection string that does not parse keeps it failed with "db setup failed: ...",
// written to standard output as "Db error <text>" without a line end, every 15 s.
//
// Thread safety: queries take a snapshot of (handle, error) under a lock and run on that
// snapshot's pool, which lives as long as they use it, even when the supervisor has replaced
// it meanwhile. A dropped pool closes its idle connections at once and its busy ones as they
// come back. The connection string's password never reaches a record or standard output.

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/db/database.h"
#include "base/error.h"
#include "base/stop_wait.h"
#include "vellord/config/config.h"

namespace vellord::storage {

// The supervisor's waits; the production values are these.
struct SupervisorTimings {
  std::chrono::milliseconds pass{10'000};          // between two passes
  std::chrono::milliseconds setupBackOff{5'000};   // added after a failed setup
  int goodPingsPerRecord = 10;                     // "Connection still good" every N pings
};

// One row of QueryRowx: whatever stopped it (no row, a failed statement, the sticky error)
// shows when it is read, not before.
class PendingRow {
 public:
  explicit PendingRow(base::Result<base::db::Row> row) : row_(std::move(row)) {}
  [[nodiscard]] const base::Result<base::db::Row>& Read() const { return row_; }

 private:
  base::Result<base::db::Row> row_;
};

class DBWrapper {
 public:
  // Not initialized: no handle, the error "not initialized".
  DBWrapper();

  // The first row by column name; base::db::ErrNoRows when there is none.
  [[nodiscard]] base::Result<base::db::Row> Get(std::string_view sql,
                                                const base::db::Params& params = {});
  // Every row; none is an empty list.
  [[nodiscard]] base::Result<base::db::Rows> Select(std::string_view sql,
                                                    const base::db::Params& params = {});
  [[nodiscard]] base::Result<base::db::ExecResult> Exec(std::string_view sql,
                                                        const base::db::Params& params = {});
  // The row-walking forms, for callers that walk the rows themselves; the same rule as the
  // three above. Query and Queryx give every row (none is an empty list); QueryRowx gives the
  // first row, its error kept for the reading.
  [[nodiscard]] base::Result<base::db::Rows> Query(std::string_view sql,
                                                   const base::db::Params& params = {});
  [[nodiscard]] base::Result<base::db::Rows> Queryx(std::string_view sql,
                                                    const base::db::Params& params = {});
  [[nodiscard]] PendingRow QueryRowx(std::string_view sql, const base::db::Params& params = {});
  // A transaction pinned to one connection of the current pool.
  [[nodiscard]] base::Result<base::db::Transaction> Begin();
  // A round trip on a pooled connection, opening one if needed.
  [[nodiscard]] base::Status Ping();
  // The sticky error, or none while the handle is usable.
  [[nodiscard]] std::optional<base::Error> StickyError();
  // The current pool's figures; nullopt without a handle.
  [[nodiscard]] std::optional<base::db::PoolStats> Stats();

  // Drops the handle and sets the sticky error.
  void badState(base::Error error);
  // Opens a new pool for the configuration's connection string and limits; it contacts
  // nothing. The only failure is a string that does not parse: "db setup failed: <why>".
  base::Status setup(const config::Configuration& cfg);

  // The supervisor: returns only after Stop.
  void Run(const config::Configuration& cfg, SupervisorTimings timings = {});
  void Stop() { stop_.Stop(); }

 private:
  struct Snapshot {
    std::optional<base::db::Database> handle;
    std::optional<base::Error> error;
  };
  [[nodiscard]] Snapshot snapshot();
  // The snapshot's pool, or its sticky error.
  [[nodiscard]] base::Result<base::db::Database> usable();

  std::mutex mu_;
  std::optional<base::db::Database> handle_;  // guarded by mu_
  std::optional<base::Error> err_;            // guarded by mu_
  base::StopWait stop_;
};

// The process's wrapper.
[[nodiscard]] DBWrapper& db();
// Puts db() back to not initialized (the start-up's first step; tests use it too).
void Init();

}  // namespace vellord::storage
