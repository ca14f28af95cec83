#pragma once

// The seam between the pool and an engine: one open connection to MySQL or SQLite, and the
// connector that opens them. Users of the layer never see these; they use Database.
//
// A Connection is used by one thread at a time (the pool hands it to one caller). A Connector
// is shared by the pool and called from any thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "base/db/querier.h"
#include "base/db/row.h"
#include "base/db/params.h"
#include "base/error.h"

namespace base::db {

// What one statement gave. A statement run for a single row (QueryRow) has that row made in
// the caller's own room, so that the look-ups stores run most need no list and no copy; any
// other keeps its rows in `rows`.
struct Outcome {
  Outcome() = default;
  // The one row goes to `single`, which the caller keeps.
  explicit Outcome(Row* single) : single_(single) {}

  ExecResult exec;
  Rows rows;

  // The room for the next row, to be filled with a RowBuilder.
  Row& Next() {
    if (single_ == nullptr) return rows.emplace_back();
    has_single_ = true;
    return *single_;
  }
  [[nodiscard]] size_t Kept() const {
    if (single_ == nullptr) return rows.size();
    return has_single_ ? 1 : 0;
  }
  // Forgets what was kept, as before the statement ran.
  void Clear() {
    exec = ExecResult();
    rows.clear();
    has_single_ = false;
  }

 private:
  Row* single_ = nullptr;
  bool has_single_ = false;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Runs one statement with bound values and keeps at most `max_rows` of its rows in `out`,
  // which comes empty. Filled in place, so that a row is not moved from one result to the next
  // on its way up.
  [[nodiscard]] virtual Status Run(std::string_view sql, const Params& params, size_t max_rows,
                                   Outcome& out) = 0;
  // A statement without values and rows, not prepared: BEGIN, COMMIT, ROLLBACK.
  [[nodiscard]] virtual Status Simple(std::string_view sql) = 0;
  [[nodiscard]] virtual Status Ping() = 0;

  // True once the connection has met an error that leaves it unusable; the pool then closes
  // it instead of keeping it.
  [[nodiscard]] virtual bool Broken() const = 0;
  // True when the last failure was the loss of the connection (MySQL 2006, 2013 and the
  // like).
  [[nodiscard]] virtual bool Lost() const = 0;
  // A cheap check, without a round trip, that an idle connection is still open.
  [[nodiscard]] virtual bool LooksAlive() = 0;

 private:
  friend class Pool;
  // When the connection went idle: the pool's, written and read by whoever holds it.
  std::chrono::steady_clock::time_point idle_since_;
};

// What differs between the engines beyond opening a connection is their BEGIN, which the
// base class knows, so that each connector only opens connections.
class Connector {
 public:
  // `free_alive_check`: the connections' LooksAlive costs no more than a flag read, so the
  // pool may ask it on every hand-out instead of keeping the time each went idle.
  explicit Connector(Engine engine, bool free_alive_check = false)
      : engine_(engine), free_alive_check_(free_alive_check) {}
  virtual ~Connector() = default;

  [[nodiscard]] Engine engine() const { return engine_; }
  [[nodiscard]] bool free_alive_check() const { return free_alive_check_; }
  // BEGIN as the engine wants it for a read-write transaction. SQLite's IMMEDIATE takes the
  // write lock at once, so two transactions never deadlock upgrading their read locks.
  [[nodiscard]] std::string_view BeginStatement() const {
    return engine_ == Engine::kSqlite ? "BEGIN IMMEDIATE" : "START TRANSACTION";
  }

  [[nodiscard]] virtual Result<std::unique_ptr<Connection>> Connect() = 0;

 private:
  const Engine engine_;
  const bool free_alive_check_;
};

}  // namespace base::db
