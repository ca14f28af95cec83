/*
 * Implements the database handle and transactions over a shared connection pool. Exec, Query and
 * QueryRow of both handles go through StatementRunner to the handle's run, which wraps the
 * engine's Connection::Run in logged (timing, ErrNoRows for single-row queries, the statement log)
 * and, on Database only, in onPooled, which leases a connection and retries once on a fresh one
 * when a reused connection was lost. A Transaction holds one lease from Begin until Commit or
 * Rollback gives it up; its destructor and move assignment roll back one still open. max_rows
 * tells the engine how many rows to keep: 0 for Exec, 1 for QueryRow, kAllRows for Query.
 */
#include "base/db/database.h"

#include <chrono>
#include <limits>
#include <utility>

#include "base/db/mysql_connector.h"
#include "base/db/sqlite_connector.h"

namespace base::db {
namespace {

// The largest size_t, so no real row count reaches it.
constexpr size_t kAllRows = std::numeric_limits<size_t>::max();

// Runs one statement through `step` into `out` and hands it to the statement log, if there
// is one.
template <class Step>
Status logged(StatementLog* log, bool every, std::string_view sql, const Params& params,
              size_t max_rows, Outcome& out, Step step) {
  using Clock = std::chrono::steady_clock;
  // The clock is read only when there is a log to time for.
  const Clock::time_point start = log != nullptr ? Clock::now() : Clock::time_point();
  Status done = step();
  // Only a single-row query turns an empty result into ErrNoRows; Query with no rows succeeds with
  // an empty list. This happens before logging, so the log records it as a failure.
  if (done && max_rows == 1 && out.Kept() == 0) done = base::Fail(ErrNoRows);
  if (log == nullptr) return done;
  int64_t rows = 0;
  // An UPDATE touching 3 rows keeps none and logs 3; a SELECT keeping 5 logs 5; a failure logs 0.
  if (done) rows = out.Kept() == 0 ? out.exec.rows_affected : static_cast<int64_t>(out.Kept());
  log->Record(StatementRecord{.sql = sql,
                              .params = params,
                              .elapsed = Clock::now() - start,
                              .rows = rows,
                              .error = done ? nullptr : &done.error()},
              every);
  return done;
}

// Runs `step` on the lease of a pooled connection; once more on a freshly opened one when
// the connection came from the idle list and turned out to be lost. A step may take the
// lease over when it succeeds.
template <class Step>
auto onPooled(Pool& pool, Step step) -> decltype(step(std::declval<Lease&>())) {
  auto lease = pool.Acquire();
  if (!lease) return base::Fail(lease.error());
  auto out = step(*lease);
  // The step's result stands when it succeeded, when the connection was new (a retry there gains
  // nothing), or when the failure was not a lost connection.
  if (out || !lease->reused() || !lease->connection().Lost()) return out;
  lease->Discard();
  auto fresh = pool.Acquire(/*fresh=*/true);
  if (!fresh) return base::Fail(fresh.error());
  // The second attempt's result is final, even when this connection is lost too.
  return step(*fresh);
}

}  // namespace

// With max_rows 0 no rows are kept; only the exec figures are returned.
Result<ExecResult> StatementRunner::Exec(std::string_view sql, const Params& params) {
  Outcome out;
  if (auto done = run(sql, params, 0, out); !done) return base::Fail(done.error());
  return out.exec;
}

Result<Rows> StatementRunner::Query(std::string_view sql, const Params& params) {
  Outcome out;
  if (auto done = run(sql, params, kAllRows, out); !done) return base::Fail(done.error());
  return std::move(out.rows);
}

Result<Row> StatementRunner::QueryRow(std::string_view sql, const Params& params) {
  // The Result starts out holding a Row, and Outcome's pointer lets the engine write the single
  // row straight into it; on failure the Result is replaced by the error.
  Result<Row> row;  // made in place by the engine
  Outcome out(&*row);
  if (auto done = run(sql, params, 1, out); !done) row = base::Fail(done.error());
  return row;
}

Result<Database> Database::Open(std::unique_ptr<Connector> connector, Options options) {
  Database db(Pool::Make(std::move(connector), options.pool), std::move(options.log));
  if (options.check_at_open) {
    // The ping takes a pooled connection, so an unreachable server fails Open here.
    if (auto ping = db.Ping(); !ping) return base::Fail(ping.error());
  }
  return db;
}

Status Database::run(std::string_view sql, const Params& params, size_t max_rows, Outcome& out) {
  return logged(log_.get(), log_every_, sql, params, max_rows, out, [&] {
    return onPooled(*pool_, [&](Lease& l) {
      // Cleared before each attempt, so a retry does not add to rows or figures left by the lost
      // connection.
      out.Clear();  // what the lost connection gave, before the retry
      return l.connection().Run(sql, params, max_rows, out);
    });
  });
}

Status Database::Ping() {
  return onPooled(*pool_, [](Lease& l) { return l.connection().Ping(); });
}

Result<Transaction> Database::Begin() {
  return onPooled(*pool_, [&](Lease& l) -> Result<Transaction> {
    // BEGIN runs inside onPooled, so a lost idle connection is retried here; statements after it
    // are not, since Transaction::run uses its lease directly.
    if (auto begun = l.connection().Simple(pool_->BeginStatement()); !begun) {
      return base::Fail(begun.error());
    }
    // The lease moves into the Transaction, keeping the connection pinned until finish.
    return Transaction(pool_, std::move(l), engine(), log_, log_every_);
  });
}

Database Database::Debug() const {
  // The copy shares the pool and any log; only the copy logs every statement, and a log made here
  // is the copy's alone.
  Database copy = *this;
  copy.log_every_ = true;
  if (!copy.log_) copy.log_ = std::make_shared<StatementLog>();
  return copy;
}

Transaction::Transaction(Transaction&& other) noexcept
    : pool_(std::move(other.pool_)),
      lease_(std::move(other.lease_)),
      engine_(other.engine_),
      log_(std::move(other.log_)),
      log_every_(other.log_every_) {
  // A moved-from optional still holds a moved-from Lease; emptying it keeps the source's
  // destructor from rolling back.
  other.lease_.reset();
}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    // This transaction's own open work is rolled back before it takes over the other's lease.
    if (lease_) (void)Rollback();
    lease_ = std::move(other.lease_);
    other.lease_.reset();
    pool_ = std::move(other.pool_);
    engine_ = other.engine_;
    log_ = std::move(other.log_);
    log_every_ = other.log_every_;
  }
  return *this;
}

Transaction::~Transaction() {
  if (lease_) (void)Rollback();
}

Status Transaction::run(std::string_view sql, const Params& params, size_t max_rows,
                        Outcome& out) {
  return logged(log_.get(), log_every_, sql, params, max_rows, out, [&]() -> Status {
    // After Commit or Rollback every statement fails with ErrTxDone, and the failure is still
    // logged.
    if (!lease_) return base::Fail(ErrTxDone);
    return lease_->connection().Run(sql, params, max_rows, out);
  });
}

Status Transaction::finish(std::string_view sql) {
  if (!lease_) return base::Fail(ErrTxDone);
  // The lease is taken out before the statement runs, so the transaction counts as ended even when
  // COMMIT fails, and a second Commit gives ErrTxDone.
  Lease lease = std::move(*lease_);
  lease_.reset();
  auto done = lease.connection().Simple(sql);
  if (!done) {
    // The transaction's state on the server is unknown; make sure it is gone, or drop the
    // connection with it.
    if (!lease.connection().Simple("ROLLBACK")) lease.Discard();
  }
  return done;
}

Status Transaction::Commit() { return finish("COMMIT"); }
Status Transaction::Rollback() { return finish("ROLLBACK"); }

Status InTransaction(Database& db, const std::function<Status(Transaction&)>& body) {
  auto tx = db.Begin();
  if (!tx) return base::Fail(tx.error());
  // The body's error is returned as is; the Transaction going out of scope rolls it back.
  if (auto done = body(*tx); !done) return done;  // rolled back by the destructor
  return tx->Commit();
}

Result<Database> OpenMySql(std::string_view dsn, Options options) {
  auto connector = MakeMySqlConnector(dsn);
  // A malformed connection string fails here, before any pool is made.
  if (!connector) return base::Fail(connector.error());
  return Database::Open(std::move(*connector), std::move(options));
}

Result<Database> OpenSqlite(std::string_view path, Options options) {
  auto connector = MakeSqliteConnector(path, options.sqlite_zone);
  if (!connector) return base::Fail(connector.error());
  return Database::Open(std::move(*connector), std::move(options));
}

}  // namespace base::db
