#pragma once

// A database handle: MySQL or SQLite behind one interface, over a pool of connections that
// all threads share.
//
//   base::db::InitMySqlLibrary();                        // in main, before threads start
//   auto db = base::db::OpenMySql(dsn, {.check_at_open = true});
//   if (!db) return base::Fail("failed to connect database", db.error());
//   auto done = db->Exec("UPDATE message SET state = ? WHERE id = ?", {int64_t{8}, id});
//
// Statements outside a transaction take any pooled connection. A single statement that
// fails because a connection taken from the idle list turned out to be lost (MySQL errors
// 2006, 2013) is tried once more on a freshly opened connection: such a connection is almost
// always one the server closed while it sat idle, so the statement never reached it. Nothing
// else is retried: not a statement on a new connection, not one inside a transaction. After
// the server has been down and is back, statements therefore succeed again without a restart
// of the program.
//
// Thread-safety and lifetimes: a Database is a cheap handle; copies share one pool, and all
// of its members may be called from any thread. The pool lives until the last handle and the
// last Transaction are gone. A Transaction belongs to one thread at a time.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.h"
#include "base/db/pool.h"
#include "base/db/querier.h"
#include "base/db/statement_log.h"
#include "base/error.h"

namespace base::db {

struct Options {
  PoolOptions pool;
  // Open one connection and ping at open, so a start fails when the server is unreachable.
  // Without it, opening checks only the form of the connection string.
  bool check_at_open = false;
  // Where failed and slow statements are written; null: nowhere.
  std::shared_ptr<StatementLog> log;
  // SQLite only: the zone DATETIME texts are written and read in.
  Zone sqlite_zone;
};

class Transaction;

// Exec, Query and QueryRow of both handles, over the one step each of them runs statements by.
class StatementRunner : public Querier {
 public:
  [[nodiscard]] Result<ExecResult> Exec(std::string_view sql, const Params& params = {}) final;
  [[nodiscard]] Result<Rows> Query(std::string_view sql, const Params& params = {}) final;
  [[nodiscard]] Result<Row> QueryRow(std::string_view sql, const Params& params = {}) final;

 protected:
  // Runs one statement into `out` (empty when given), as Connection::Run.
  [[nodiscard]] virtual Status run(std::string_view sql, const Params& params, size_t max_rows,
                                   Outcome& out) = 0;
};

class Database final : public StatementRunner {
 public:
  // Over any connector; OpenMySql and OpenSqlite below are the usual ways in.
  [[nodiscard]] static Result<Database> Open(std::unique_ptr<Connector> connector,
                                             Options options);

  [[nodiscard]] Engine engine() const override { return pool_->engine(); }

  // A round trip on a pooled connection.
  [[nodiscard]] Status Ping();

  // A transaction pinned to one connection; rolled back unless committed.
  [[nodiscard]] Result<Transaction> Begin();

  // A handle on the same pool that logs every statement it runs.
  [[nodiscard]] Database Debug() const;

  void SetLimits(int max_open, int max_idle) { pool_->SetLimits(max_open, max_idle); }
  [[nodiscard]] PoolStats Stats() const { return pool_->Stats(); }

 private:
  friend class Transaction;
  Database(std::shared_ptr<Pool> pool, std::shared_ptr<StatementLog> log)
      : pool_(std::move(pool)), log_(std::move(log)) {}
  [[nodiscard]] Status run(std::string_view sql, const Params& params, size_t max_rows,
                           Outcome& out) override;

  std::shared_ptr<Pool> pool_;
  std::shared_ptr<StatementLog> log_;
  bool log_every_ = false;
};

class Transaction final : public StatementRunner {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) noexcept;
  // Rolls back when neither Commit nor Rollback was called.
  ~Transaction() override;

  [[nodiscard]] Engine engine() const override { return engine_; }

  // Either ends the transaction; after it every call gives ErrTxDone.
  [[nodiscard]] Status Commit();
  [[nodiscard]] Status Rollback();

 private:
  friend class Database;
  Transaction(std::shared_ptr<Pool> pool, Lease lease, Engine engine,
              std::shared_ptr<StatementLog> log, bool log_every)
      : pool_(std::move(pool)),
        lease_(std::move(lease)),
        engine_(engine),
        log_(std::move(log)),
        log_every_(log_every) {}
  [[nodiscard]] Status run(std::string_view sql, const Params& params, size_t max_rows,
                           Outcome& out) override;
  [[nodiscard]] Status finish(std::string_view sql);

  std::shared_ptr<Pool> pool_;  // kept for the lease, which must not outlive it
  std::optional<Lease> lease_;  // empty once ended
  Engine engine_;
  std::shared_ptr<StatementLog> log_;
  bool log_every_ = false;
};

// Runs `body` in a transaction: commits when it succeeds, rolls back when it fails (its
// error is the result) or when the commit fails.
[[nodiscard]] Status InTransaction(Database& db, const std::function<Status(Transaction&)>& body);

// MySQL from an operators' connection string (see dsn.h). Errors never hold the string.
[[nodiscard]] Result<Database> OpenMySql(std::string_view dsn, Options options = {});

// The SQLite file at `path` (see sqlite_connector.h).
[[nodiscard]] Result<Database> OpenSqlite(std::string_view path, Options options = {});

}  // namespace base::db
